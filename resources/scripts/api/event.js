    api.event = (function () {
      var prefix = 'korvel://';
      var names = {
        WINDOW_RESIZED: prefix + 'resize',
        WINDOW_MOVED: prefix + 'move',
        WINDOW_CLOSE_REQUESTED: prefix + 'close-requested',
        WINDOW_CREATED: prefix + 'window-created',
        WINDOW_DESTROYED: prefix + 'destroyed',
        WINDOW_FOCUS: prefix + 'focus',
        WINDOW_BLUR: prefix + 'blur',
        WINDOW_SCALE_FACTOR_CHANGED: prefix + 'scale-change',
        WINDOW_THEME_CHANGED: prefix + 'theme-changed',
        WINDOW_FILE_DROP: prefix + 'file-drop',
        WINDOW_FILE_DROP_HOVER: prefix + 'file-drop-hover',
        WINDOW_FILE_DROP_CANCELLED: prefix + 'file-drop-cancelled',
        MENU: prefix + 'menu',
        CHECK_UPDATE: prefix + 'update',
        UPDATE_AVAILABLE: prefix + 'update-available',
        INSTALL_UPDATE: prefix + 'update-install',
        STATUS_UPDATE: prefix + 'update-status',
        DOWNLOAD_PROGRESS: prefix + 'update-download-progress'
      };

      function unlisten(event, eventId) {
        return invokeModule('Event', { cmd: 'unlisten', event: event, eventId: eventId });
      }

      function listen(event, windowLabel, handler) {
        return invokeModule('Event', {
          cmd: 'listen',
          event: event,
          windowLabel: windowLabel,
          handler: transformCallback(handler)
        }).then(function (eventId) {
          return async function () {
            return unlisten(event, eventId);
          };
        });
      }

      function once(event, windowLabel, handler) {
        return listen(event, windowLabel, function (eventData) {
          handler(eventData);
          unlisten(event, eventData.id).catch(function () {});
        });
      }

      function emit(event, windowLabel, payload) {
        return invokeModule('Event', { cmd: 'emit', event: event, windowLabel: windowLabel, payload: payload });
      }

      // Shared with window handles, which pass their own label.
      api.__eventFor = { listen: listen, once: once, emit: emit };

      return {
        EventName: Object.freeze(names),
        listen: function (event, handler) { return listen(event, null, handler); },
        once: function (event, handler) { return once(event, null, handler); },
        emit: function (event, payload) { return emit(event, undefined, payload); }
      };
    })();
