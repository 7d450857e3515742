  Object.defineProperty(window, '/*@DISPATCH_NAME@*/', {
    value: function (eventData) {
      var registry = window['/*@REGISTRY_NAME@*/'];
      var listeners = (registry && registry[eventData.event]) || [];
      for (var i = listeners.length - 1; i >= 0; i--) {
        var listener = listeners[i];
        if (listener.windowLabel === null || eventData.windowLabel === null ||
            listener.windowLabel === eventData.windowLabel) {
          eventData.id = listener.id;
          listener.handler(eventData);
        }
      }
    }
  });
