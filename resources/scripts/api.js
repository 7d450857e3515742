  window.__KORVEL__ = (function () {
    var api = {};

    function transformCallback(callback, once) {
      // An id still in use is drawn again: two calls sharing one would leave
      // one of them unanswered for ever.
      var identifier, prop;
      do {
        identifier = window.crypto.getRandomValues(new Uint32Array(1))[0];
        prop = '_' + identifier;
      } while (Object.prototype.hasOwnProperty.call(window, prop));
      Object.defineProperty(window, prop, {
        value: function (result) {
          if (once) {
            Reflect.deleteProperty(window, prop);
          }
          return callback && callback(result);
        },
        writable: false,
        configurable: true
      });
      return identifier;
    }

    function dropCallback(identifier) {
      Reflect.deleteProperty(window, '_' + identifier);
    }

    // Sends at once through the IPC entry function; fields of `args` win. A
    // message that cannot be sent (a value JSON cannot hold, say) rejects the
    // promise and leaves no callback behind.
    function invoke(cmd, args) {
      return new Promise(function (resolve, reject) {
        var callback = transformCallback(function (result) {
          resolve(result);
          dropCallback(error);
        }, true);
        var error = transformCallback(function (e) {
          reject(e);
          dropCallback(callback);
        }, true);
        try {
          window.__KORVEL_IPC__(Object.assign({ cmd: cmd, callback: callback, error: error }, args || {}));
        } catch (e) {
          dropCallback(callback);
          dropCallback(error);
          reject(e);
        }
      });
    }

    function invokeModule(module, message) {
      return invoke('korvel', { __korvelModule: module, message: message });
    }

    // The numbers of a typed array, as Array.from gives them: an array made
    // at its full length and filled by index is several times faster for a
    // large one. Any other value, and a typed array that is empty (or
    // detached) or that iterates other than as the engine's do, goes to
    // Array.from itself.
    var typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
    var typedArrayValues = typedArrayPrototype[Symbol.iterator];
    var typedArrayLength = Object.getOwnPropertyDescriptor(typedArrayPrototype, 'length').get;
    // The length of a typed array that iterates as the engine's do; 0 for
    // anything else, and for an empty (or detached) one.
    function engineTypedLength(values) {
      var length = 0;
      try {
        length = Reflect.apply(typedArrayLength, values, []);
      } catch (e) {
        // not a typed array
      }
      return length !== 0 && values[Symbol.iterator] === typedArrayValues ? length : 0;
    }
    function filledNumbers(values, length) {
      var numbers = new Array(length);
      for (var i = 0; i < length; i++) numbers[i] = values[i];
      return numbers;
    }
    function numbersOf(values) {
      var length = engineTypedLength(values);
      return length === 0 ? Array.from(values) : filledNumbers(values, length);
    }

    // Bytes as the bridge carries them: an array of numbers. Takes an
    // ArrayBuffer, a typed array or view, or an array of numbers.
    function bytesView(bytes) {
      if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
      if (ArrayBuffer.isView(bytes) && !(bytes instanceof Uint8Array)) {
        return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      }
      return bytes;
    }
    function byteArray(bytes) {
      return numbersOf(bytesView(bytes));
    }

    // Bytes for a message the page API sends at once: the post-message
    // function's byte run where it can take them (a typed array as the
    // engine made it, with the engine's own iteration), which it writes as
    // the same array of numbers without the array ever being made; otherwise
    // that array, read as byteArray reads it.
    function messageBytes(bytes) {
      var view = bytesView(bytes);
      var length = engineTypedLength(view);
      if (length === 0) return Array.from(view);
      var post = window.__KORVEL_POST_MESSAGE__;
      var run = typeof post === 'function' && typeof post.bytes === 'function' ? post.bytes(view) : null;
      return run !== null ? run : filledNumbers(view, length);
    }

    // The well-known folders, by the numbers the native side uses.
    var BaseDirectory = Object.freeze({
      Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Desktop: 6, Document: 7, Download: 8,
      Executable: 9, Font: 10, Home: 11, Picture: 12, Public: 13, Runtime: 14, Template: 15, Video: 16,
      Resource: 17, App: 18, Log: 19, Temp: 20, AppConfig: 21, AppData: 22, AppLocalData: 23,
      AppCache: 24, AppLog: 25
    });

    /*@NAMESPACES@*/

    api.invoke = invoke;
    return api;
  })();
