  Object.defineProperty(window, '__KORVEL_IPC__', {
    value: Object.freeze(function (message) {
      window.__KORVEL_POST_MESSAGE__(message);
    })
  });
