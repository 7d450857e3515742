  if (window.__KORVEL__ === undefined) {
    window.__KORVEL__ = {};
  }

  // A callback lives in window["_" + id] until it is called (once) or forever.
  window.__KORVEL__.transformCallback = function transformCallback(callback, once) {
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
  };

  var ipcQueue = [];
  var waitingForIpc = false;

  function sendQueued() {
    if ('__KORVEL_IPC__' in window) {
      waitingForIpc = false;
      var queued = ipcQueue;
      ipcQueue = [];
      for (var i = 0; i < queued.length; i++) {
        queued[i]();
      }
    } else {
      setTimeout(sendQueued, 50);
    }
  }

  window.__KORVEL_INVOKE__ = function invoke(cmd, args) {
    if (args === undefined) {
      args = {};
    }
    return new Promise(function (resolve, reject) {
      var callback = window.__KORVEL__.transformCallback(function (result) {
        resolve(result);
        Reflect.deleteProperty(window, '_' + error);
      }, true);
      var error = window.__KORVEL__.transformCallback(function (e) {
        reject(e);
        Reflect.deleteProperty(window, '_' + callback);
      }, true);

      if (typeof cmd === 'string') {
        args.cmd = cmd;
      } else if (typeof cmd === 'object') {
        args = cmd;
      } else {
        return reject(new Error('Invalid argument type.'));
      }

      var message = Object.assign({}, args);
      message.callback = callback;
      message.error = error;
      var send = function () {
        window.__KORVEL_IPC__(message);
      };
      if ('__KORVEL_IPC__' in window) {
        send();
      } else {
        ipcQueue.push(send);
        if (!waitingForIpc) {
          waitingForIpc = true;
          setTimeout(sendQueued, 50);
        }
      }
    });
  };

  function invokeModule(module, message) {
    return window.__KORVEL_INVOKE__('korvel', { __korvelModule: module, message: message });
  }

  // Links with target "_blank" to web, mail and telephone addresses open with
  // the system's handler instead of navigating.
  function installLinkOpener() {
    document.querySelector('body').addEventListener('click', function (e) {
      var target = e.target;
      while (target != null) {
        if (target.matches('a')) {
          if (target.href && /^(https?:\/\/|mailto:|tel:)/.test(target.href) && target.target === '_blank') {
            invokeModule('Shell', { cmd: 'open', path: target.href });
            e.preventDefault();
          }
          break;
        }
        target = target.parentElement;
      }
    });
  }
  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    installLinkOpener();
  } else {
    window.addEventListener('DOMContentLoaded', installLinkOpener, true);
  }

  document.addEventListener('mousedown', function (e) {
    if (e.target.hasAttribute && e.target.hasAttribute('data-korvel-drag-region') && e.buttons === 1) {
      e.preventDefault();
      e.stopImmediatePropagation();
      invokeModule('Window', {
        cmd: 'manage',
        data: { cmd: { type: e.detail === 2 ? '__toggleMaximize' : 'startDragging' } }
      });
    }
  });

  var permissionSettable = false;
  var permissionValue = 'default';

  function sendNotification(options) {
    if (typeof options === 'object') {
      Object.freeze(options);
    }
    return invokeModule('Notification', {
      cmd: 'notification',
      options: typeof options === 'string' ? { title: options } : options
    });
  }

  window.Notification = function (title, options) {
    var opts = options || {};
    sendNotification(Object.assign(opts, { title: title }));
  };
  window.Notification.requestPermission = function () {
    return invokeModule('Notification', { cmd: 'requestNotificationPermission' }).then(function (permission) {
      permissionSettable = true;
      window.Notification.permission = permission;
      permissionSettable = false;
      return permission;
    });
  };
  Object.defineProperty(window.Notification, 'permission', {
    enumerable: true,
    get: function () {
      return permissionValue;
    },
    set: function (v) {
      if (!permissionSettable) {
        throw new Error('Readonly property');
      }
      permissionValue = v;
    }
  });
  invokeModule('Notification', { cmd: 'isNotificationPermissionGranted' }).then(function (response) {
    permissionValue = response === null ? 'default' : response ? 'granted' : 'denied';
  }, function () {});

  window.alert = function (message) {
    invokeModule('Dialog', { cmd: 'messageDialog', message: message.toString() });
  };
  window.confirm = function (message) {
    return invokeModule('Dialog', { cmd: 'confirmDialog', message: message.toString() });
  };

  if (navigator.userAgent.includes('Mac')) {
    window.print = function () {
      return invokeModule('Window', { cmd: 'manage', data: { cmd: { type: 'print' } } });
    };
  }
