  window.__KORVEL__ = (function () {
    var api = {};

    function transformCallback(callback, once) {
      var identifier = window.crypto.getRandomValues(new Uint32Array(1))[0];
      var prop = '_' + identifier;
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

    // Sends at once through the IPC entry function; fields of `args` win.
    function invoke(cmd, args) {
      return new Promise(function (resolve, reject) {
        var callback = transformCallback(function (result) {
          resolve(result);
          Reflect.deleteProperty(window, '_' + error);
        }, true);
        var error = transformCallback(function (e) {
          reject(e);
          Reflect.deleteProperty(window, '_' + callback);
        }, true);
        window.__KORVEL_IPC__(Object.assign({ cmd: cmd, callback: callback, error: error }, args || {}));
      });
    }

    function invokeModule(module, message) {
      return invoke('korvel', { __korvelModule: module, message: message });
    }

    /*@NAMESPACES@*/

    api.invoke = invoke;
    return api;
  })();
