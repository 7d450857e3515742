    api.path = (function () {
      var windows = navigator.appVersion.includes('Win');
      var path = {
        BaseDirectory: BaseDirectory,
        sep: windows ? '\\' : '/',
        delimiter: windows ? ';' : ':',
        resolveResource: function (resourcePath) {
          return invokeModule('Path', { cmd: 'resolvePath', path: resourcePath, directory: BaseDirectory.Resource });
        },
        resolve: function () {
          return invokeModule('Path', { cmd: 'resolve', paths: Array.prototype.slice.call(arguments) });
        },
        join: function () {
          return invokeModule('Path', { cmd: 'join', paths: Array.prototype.slice.call(arguments) });
        },
        normalize: function (p) { return invokeModule('Path', { cmd: 'normalize', path: p }); },
        dirname: function (p) { return invokeModule('Path', { cmd: 'dirname', path: p }); },
        extname: function (p) { return invokeModule('Path', { cmd: 'extname', path: p }); },
        basename: function (p, ext) { return invokeModule('Path', { cmd: 'basename', path: p, ext: ext }); },
        isAbsolute: function (p) { return invokeModule('Path', { cmd: 'isAbsolute', path: p }); }
      };
      // Each folder getter resolves the empty path against its folder.
      var folders = {
        appCacheDir: BaseDirectory.AppCache, appConfigDir: BaseDirectory.AppConfig,
        appDataDir: BaseDirectory.AppData, appDir: BaseDirectory.App,
        appLocalDataDir: BaseDirectory.AppLocalData, appLogDir: BaseDirectory.AppLog,
        audioDir: BaseDirectory.Audio, cacheDir: BaseDirectory.Cache, configDir: BaseDirectory.Config,
        dataDir: BaseDirectory.Data, desktopDir: BaseDirectory.Desktop, documentDir: BaseDirectory.Document,
        downloadDir: BaseDirectory.Download, executableDir: BaseDirectory.Executable, fontDir: BaseDirectory.Font,
        homeDir: BaseDirectory.Home, localDataDir: BaseDirectory.LocalData, logDir: BaseDirectory.Log,
        pictureDir: BaseDirectory.Picture, publicDir: BaseDirectory.Public, resourceDir: BaseDirectory.Resource,
        runtimeDir: BaseDirectory.Runtime, templateDir: BaseDirectory.Template, videoDir: BaseDirectory.Video
      };
      Object.keys(folders).forEach(function (name) {
        path[name] = function () {
          return invokeModule('Path', { cmd: 'resolvePath', path: '', directory: folders[name] });
        };
      });
      return path;
    })();
