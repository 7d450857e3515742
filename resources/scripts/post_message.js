Object.defineProperty(window, '__KORVEL_POST_MESSAGE__', {
  value: function (message) {
    window.ipc.postMessage(JSON.stringify(message, function (key, value) {
      return value instanceof Map ? Object.fromEntries(value.entries()) : value;
    }));
  }
});
