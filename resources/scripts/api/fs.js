    api.fs = (function () {
      function fsCall(cmd, fields) {
        return invokeModule('Fs', Object.assign({ cmd: cmd }, fields));
      }

      function freezeObject(value) {
        if (typeof value === 'object' && value !== null) {
          Object.freeze(value);
        }
      }

      // The file a write names: a path string, or an object with `path` and
      // `contents`. Both write forms freeze their first and third arguments.
      function fileOf(path, options, emptyContents) {
        freezeObject(path);
        freezeObject(options);
        return typeof path === 'string' ? { path: path, contents: emptyContents }
          : { path: path.path, contents: path.contents };
      }

      // writeTextFile(path, contents, options) or writeTextFile({ path, contents }, options).
      function writeTextFile(path, contents, options) {
        var file = fileOf(path, options, '');
        var fileOptions = options;
        if (typeof contents === 'string') {
          file.contents = contents;
        } else if (contents !== undefined || options === undefined) {
          fileOptions = contents;
        }
        var text = file.contents === undefined || file.contents === null ? '' : String(file.contents);
        return fsCall('writeFile', {
          path: file.path,
          contents: messageBytes(new TextEncoder().encode(text)),
          options: fileOptions
        });
      }

      // writeBinaryFile(path, contents, options), writeBinaryFile(path, options)
      // or writeBinaryFile({ path, contents }, options).
      function writeBinaryFile(path, contents, options) {
        var file = fileOf(path, options, []);
        var fileOptions = options;
        if (contents && typeof contents === 'object' && 'dir' in contents) {
          fileOptions = contents;
        } else if (typeof path === 'string') {
          file.contents = contents === undefined || contents === null ? [] : contents;
        }
        return fsCall('writeFile', {
          path: file.path,
          contents: file.contents === undefined || file.contents === null ? [] : messageBytes(file.contents),
          options: fileOptions
        });
      }

      function withPath(cmd) {
        return function (path, options) {
          return fsCall(cmd, { path: path, options: options === undefined ? {} : options });
        };
      }

      return {
        BaseDirectory: BaseDirectory,
        Dir: BaseDirectory,
        readTextFile: withPath('readTextFile'),
        readBinaryFile: function (path, options) {
          return fsCall('readFile', { path: path, options: options === undefined ? {} : options }).then(function (bytes) {
            return Uint8Array.from(bytes);
          });
        },
        writeTextFile: writeTextFile,
        writeFile: writeTextFile,
        writeBinaryFile: writeBinaryFile,
        readDir: withPath('readDir'),
        createDir: withPath('createDir'),
        removeDir: withPath('removeDir'),
        removeFile: withPath('removeFile'),
        exists: withPath('exists'),
        copyFile: function (source, destination, options) {
          return fsCall('copyFile', { source: source, destination: destination, options: options === undefined ? {} : options });
        },
        renameFile: function (oldPath, newPath, options) {
          return fsCall('renameFile', { oldPath: oldPath, newPath: newPath, options: options === undefined ? {} : options });
        }
      };
    })();
