    // Listening, emitting and the names of the shell's own events; the window
    // handles use the same functions with their own label.
    var EVENT_PREFIX = 'korvel://';

    function eventUnlisten(event, eventId) {
      return invokeModule('Event', { cmd: 'unlisten', event: event, eventId: eventId });
    }

    function eventListen(event, windowLabel, handler) {
      return invokeModule('Event', {
        cmd: 'listen',
        event: event,
        windowLabel: windowLabel,
        handler: transformCallback(handler)
      }).then(function (eventId) {
        return async function () {
          return eventUnlisten(event, eventId);
        };
      });
    }

    function eventOnce(event, windowLabel, handler) {
      return eventListen(event, windowLabel, function (eventData) {
        handler(eventData);
        eventUnlisten(event, eventData.id).catch(function () {});
      });
    }

    function eventEmit(event, windowLabel, payload) {
      return invokeModule('Event', { cmd: 'emit', event: event, windowLabel: windowLabel, payload: payload });
    }

    api.event = {
      EventName: Object.freeze({
        WINDOW_RESIZED: EVENT_PREFIX + 'resize',
        WINDOW_MOVED: EVENT_PREFIX + 'move',
        WINDOW_CLOSE_REQUESTED: EVENT_PREFIX + 'close-requested',
        WINDOW_CREATED: EVENT_PREFIX + 'window-created',
        WINDOW_DESTROYED: EVENT_PREFIX + 'destroyed',
        WINDOW_FOCUS: EVENT_PREFIX + 'focus',
        WINDOW_BLUR: EVENT_PREFIX + 'blur',
        WINDOW_SCALE_FACTOR_CHANGED: EVENT_PREFIX + 'scale-change',
        WINDOW_THEME_CHANGED: EVENT_PREFIX + 'theme-changed',
        WINDOW_FILE_DROP: EVENT_PREFIX + 'file-drop',
        WINDOW_FILE_DROP_HOVER: EVENT_PREFIX + 'file-drop-hover',
        WINDOW_FILE_DROP_CANCELLED: EVENT_PREFIX + 'file-drop-cancelled',
        MENU: EVENT_PREFIX + 'menu',
        CHECK_UPDATE: EVENT_PREFIX + 'update',
        UPDATE_AVAILABLE: EVENT_PREFIX + 'update-available',
        INSTALL_UPDATE: EVENT_PREFIX + 'update-install',
        STATUS_UPDATE: EVENT_PREFIX + 'update-status',
        DOWNLOAD_PROGRESS: EVENT_PREFIX + 'update-download-progress'
      }),
      listen: function (event, handler) { return eventListen(event, null, handler); },
      once: function (event, handler) { return eventOnce(event, null, handler); },
      emit: function (event, payload) { return eventEmit(event, undefined, payload); }
    };
