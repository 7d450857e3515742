    api.window = (function () {
      class LogicalSize {
        constructor(width, height) {
          this.type = 'Logical';
          this.width = width;
          this.height = height;
        }
      }

      class PhysicalSize {
        constructor(width, height) {
          this.type = 'Physical';
          this.width = width;
          this.height = height;
        }

        toLogical(scaleFactor) {
          return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
        }
      }

      class LogicalPosition {
        constructor(x, y) {
          this.type = 'Logical';
          this.x = x;
          this.y = y;
        }
      }

      class PhysicalPosition {
        constructor(x, y) {
          this.type = 'Physical';
          this.x = x;
          this.y = y;
        }

        toLogical(scaleFactor) {
          return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
        }
      }

      var UserAttentionType = Object.freeze({ Critical: 1, Informational: 2 });

      class CloseRequestedEvent {
        #prevented = false;

        constructor(event) {
          this.event = event.event;
          this.windowLabel = event.windowLabel;
          this.id = event.id;
        }

        preventDefault() {
          this.#prevented = true;
        }

        isPreventDefault() {
          return this.#prevented;
        }
      }

      // Handles keep these two events to themselves: they tell the page how
      // its own request to create a window went.
      var CREATED = EVENT_PREFIX + 'created';
      var ERROR = EVENT_PREFIX + 'error';

      function isLocalEvent(event) {
        return event === CREATED || event === ERROR;
      }

      class WebviewWindowHandle {
        #localListeners = Object.create(null);

        constructor(label) {
          this.label = label;
        }

        async listen(event, handler) {
          if (isLocalEvent(event)) {
            return this.#listenLocally(event, handler);
          }
          return eventListen(event, this.label, handler);
        }

        async once(event, handler) {
          if (isLocalEvent(event)) {
            var unlisten = this.#listenLocally(event, function (e) {
              unlisten();
              handler(e);
            });
            return unlisten;
          }
          return eventOnce(event, this.label, handler);
        }

        async emit(event, payload) {
          if (isLocalEvent(event)) {
            var listeners = (this.#localListeners[event] || []).slice();
            for (var i = 0; i < listeners.length; i++) {
              listeners[i]({ event: event, id: -1, windowLabel: this.label, payload: payload });
            }
            return;
          }
          return eventEmit(event, this.label, payload);
        }

        #listenLocally(event, handler) {
          var table = this.#localListeners;
          (table[event] = table[event] || []).push(handler);
          return function () {
            var list = table[event] || [];
            var at = list.indexOf(handler);
            if (at !== -1) {
              list.splice(at, 1);
            }
          };
        }
      }

      function manage(label, type, payload) {
        var cmd = { type: type };
        if (payload !== undefined) {
          cmd.payload = payload;
        }
        return invokeModule('Window', { cmd: 'manage', data: { label: label, cmd: cmd } });
      }

      function toMonitor(m) {
        return m === null || m === undefined ? m : {
          name: m.name,
          scaleFactor: m.scaleFactor,
          position: new PhysicalPosition(m.position.x, m.position.y),
          size: new PhysicalSize(m.size.width, m.size.height)
        };
      }

      function toPosition(p) { return new PhysicalPosition(p.x, p.y); }
      function toSize(s) { return new PhysicalSize(s.width, s.height); }

      function isSize(size) {
        return size !== null && typeof size === 'object' && (size.type === 'Logical' || size.type === 'Physical');
      }

      function isPosition(position) {
        return position !== null && typeof position === 'object' &&
          (position.type === 'Logical' || position.type === 'Physical');
      }

      var SIZE_TEXT = 'the `size` argument must be either a LogicalSize or a PhysicalSize instance';
      var POSITION_TEXT = 'the `position` argument must be either a LogicalPosition or a PhysicalPosition instance';

      function sizePayload(size) {
        return { type: size.type, data: { width: size.width, height: size.height } };
      }

      function positionPayload(position) {
        return { type: position.type, data: { x: position.x, y: position.y } };
      }

      class WindowManager extends WebviewWindowHandle {
        #manage(type, payload) {
          return manage(this.label, type, payload);
        }

        // The queries.
        async scaleFactor() { return this.#manage('scaleFactor'); }
        async innerPosition() { return this.#manage('innerPosition').then(toPosition); }
        async outerPosition() { return this.#manage('outerPosition').then(toPosition); }
        async innerSize() { return this.#manage('innerSize').then(toSize); }
        async outerSize() { return this.#manage('outerSize').then(toSize); }
        async isFullscreen() { return this.#manage('isFullscreen'); }
        async isMinimized() { return this.#manage('isMinimized'); }
        async isMaximized() { return this.#manage('isMaximized'); }
        async isFocused() { return this.#manage('isFocused'); }
        async isDecorated() { return this.#manage('isDecorated'); }
        async isResizable() { return this.#manage('isResizable'); }
        async isMaximizable() { return this.#manage('isMaximizable'); }
        async isMinimizable() { return this.#manage('isMinimizable'); }
        async isClosable() { return this.#manage('isClosable'); }
        async isVisible() { return this.#manage('isVisible'); }
        async title() { return this.#manage('title'); }
        async currentMonitor() { return this.#manage('currentMonitor').then(toMonitor); }
        async primaryMonitor() { return this.#manage('primaryMonitor').then(toMonitor); }
        async availableMonitors() {
          return this.#manage('availableMonitors').then(function (list) { return list.map(toMonitor); });
        }
        async theme() { return this.#manage('theme'); }

        // The operations that change a window.
        async center() { return this.#manage('center'); }
        async requestUserAttention(requestType) {
          var payload = null;
          if (requestType) {
            payload = { type: requestType === UserAttentionType.Critical ? 'Critical' : 'Informational' };
          }
          return this.#manage('requestUserAttention', payload);
        }
        async setResizable(resizable) { return this.#manage('setResizable', resizable); }
        async setMaximizable(maximizable) { return this.#manage('setMaximizable', maximizable); }
        async setMinimizable(minimizable) { return this.#manage('setMinimizable', minimizable); }
        async setClosable(closable) { return this.#manage('setClosable', closable); }
        async setTitle(title) { return this.#manage('setTitle', title); }
        async maximize() { return this.#manage('maximize'); }
        async unmaximize() { return this.#manage('unmaximize'); }
        async toggleMaximize() { return this.#manage('toggleMaximize'); }
        async minimize() { return this.#manage('minimize'); }
        async unminimize() { return this.#manage('unminimize'); }
        async show() { return this.#manage('show'); }
        async hide() { return this.#manage('hide'); }
        async close() { return this.#manage('close'); }
        async setDecorations(decorations) { return this.#manage('setDecorations', decorations); }
        async setAlwaysOnTop(alwaysOnTop) { return this.#manage('setAlwaysOnTop', alwaysOnTop); }
        async setContentProtected(isProtected) { return this.#manage('setContentProtected', isProtected); }
        async setSize(size) {
          if (!isSize(size)) {
            throw new Error(SIZE_TEXT);
          }
          return this.#manage('setSize', sizePayload(size));
        }
        async setMinSize(size) {
          if (size !== undefined && size !== null && !isSize(size)) {
            throw new Error(SIZE_TEXT);
          }
          return this.#manage('setMinSize', size ? sizePayload(size) : null);
        }
        async setMaxSize(size) {
          if (size !== undefined && size !== null && !isSize(size)) {
            throw new Error(SIZE_TEXT);
          }
          return this.#manage('setMaxSize', size ? sizePayload(size) : null);
        }
        async setPosition(position) {
          if (!isPosition(position)) {
            throw new Error(POSITION_TEXT);
          }
          return this.#manage('setPosition', positionPayload(position));
        }
        async setFullscreen(fullscreen) { return this.#manage('setFullscreen', fullscreen); }
        async setFocus() { return this.#manage('setFocus'); }
        async setIcon(icon) {
          return this.#manage('setIcon', { icon: typeof icon === 'string' ? icon : byteArray(icon) });
        }
        async setSkipTaskbar(skip) { return this.#manage('setSkipTaskbar', skip); }
        async setCursorGrab(grab) { return this.#manage('setCursorGrab', grab); }
        async setCursorVisible(visible) { return this.#manage('setCursorVisible', visible); }
        async setCursorIcon(icon) { return this.#manage('setCursorIcon', icon); }
        async setCursorPosition(position) {
          if (!isPosition(position)) {
            throw new Error(POSITION_TEXT);
          }
          return this.#manage('setCursorPosition', positionPayload(position));
        }
        async setIgnoreCursorEvents(ignore) { return this.#manage('setIgnoreCursorEvents', ignore); }
        async startDragging() { return this.#manage('startDragging'); }

        // The window's own events. Every handler of one delivery gets the same
        // event object, so a converted payload goes out on a copy.
        async onResized(handler) {
          return this.listen(EVENT_PREFIX + 'resize', function (e) {
            handler(Object.assign({}, e, { payload: toSize(e.payload) }));
          });
        }

        async onMoved(handler) {
          return this.listen(EVENT_PREFIX + 'move', function (e) {
            handler(Object.assign({}, e, { payload: toPosition(e.payload) }));
          });
        }

        // The window closes after the handler unless the handler prevented it.
        async onCloseRequested(handler) {
          var self = this;
          return this.listen(EVENT_PREFIX + 'close-requested', async function (e) {
            var event = new CloseRequestedEvent(e);
            await handler(event);
            if (!event.isPreventDefault()) {
              return self.close();
            }
          });
        }

        async onFocusChanged(handler) {
          return this.#listenAll([
            [EVENT_PREFIX + 'focus', function (e) { handler(Object.assign({}, e, { payload: true })); }],
            [EVENT_PREFIX + 'blur', function (e) { handler(Object.assign({}, e, { payload: false })); }]
          ]);
        }

        async onScaleChanged(handler) { return this.listen(EVENT_PREFIX + 'scale-change', handler); }
        async onMenuClicked(handler) { return this.listen(EVENT_PREFIX + 'menu', handler); }
        async onThemeChanged(handler) { return this.listen(EVENT_PREFIX + 'theme-changed', handler); }

        async onFileDropEvent(handler) {
          return this.#listenAll([
            [EVENT_PREFIX + 'file-drop', function (e) {
              handler(Object.assign({}, e, { payload: { type: 'drop', paths: e.payload } }));
            }],
            [EVENT_PREFIX + 'file-drop-hover', function (e) {
              handler(Object.assign({}, e, { payload: { type: 'hover', paths: e.payload } }));
            }],
            [EVENT_PREFIX + 'file-drop-cancelled', function (e) {
              handler(Object.assign({}, e, { payload: { type: 'cancel' } }));
            }]
          ]);
        }

        // Listens to several events; one function stops them all.
        async #listenAll(pairs) {
          var self = this;
          var unlistens = await Promise.all(pairs.map(function (pair) { return self.listen(pair[0], pair[1]); }));
          return function () {
            unlistens.forEach(function (unlisten) { unlisten(); });
          };
        }
      }

      function windowLabels() {
        var metadata = window.__KORVEL_METADATA__;
        return metadata ? metadata.__windows.map(function (w) { return w.label; }) : [];
      }

      class WebviewWindow extends WindowManager {
        // Asks for a new window unless `options.skip`; the outcome arrives as
        // this handle's created or error event.
        constructor(label, options) {
          super(label);
          if (options === undefined || options === null) {
            options = {};
          }
          if (!options.skip) {
            var self = this;
            invokeModule('Window', { cmd: 'createWebview', data: { options: Object.assign({ label: label }, options) } })
              .then(function () { return self.emit(CREATED); }, function (e) { return self.emit(ERROR, e); });
          }
        }

        static getByLabel(label) {
          return windowLabels().indexOf(label) !== -1 ? new WebviewWindow(label, { skip: true }) : null;
        }

        static async getFocusedWindow() {
          var all = getAll();
          for (var i = 0; i < all.length; i++) {
            if (await all[i].isFocused()) {
              return all[i];
            }
          }
          return null;
        }
      }

      function getCurrent() {
        return new WebviewWindow(currentLabel(), { skip: true });
      }

      function getAll() {
        return windowLabels().map(function (label) { return new WebviewWindow(label, { skip: true }); });
      }

      // Outside the shell there is no metadata: the page is taken to be in "main".
      function currentLabel() {
        var metadata = window.__KORVEL_METADATA__;
        return metadata ? metadata.__currentWindow.label : 'main';
      }

      if (!window.__KORVEL_METADATA__) {
        console.warn('The Korvel window metadata was not found, so `appWindow` refers to the "main" window. ' +
          'This is expected when the page runs in an ordinary browser rather than in the Korvel shell.');
      }
      var appWindow = new WebviewWindow(currentLabel(), { skip: true });

      return {
        CloseRequestedEvent: CloseRequestedEvent,
        LogicalPosition: LogicalPosition,
        LogicalSize: LogicalSize,
        PhysicalPosition: PhysicalPosition,
        PhysicalSize: PhysicalSize,
        UserAttentionType: UserAttentionType,
        WebviewWindow: WebviewWindow,
        WebviewWindowHandle: WebviewWindowHandle,
        WindowManager: WindowManager,
        appWindow: appWindow,
        getAll: getAll,
        getCurrent: getCurrent,
        currentMonitor: function () { return manage(undefined, 'currentMonitor').then(toMonitor); },
        primaryMonitor: function () { return manage(undefined, 'primaryMonitor').then(toMonitor); },
        availableMonitors: function () {
          return manage(undefined, 'availableMonitors').then(function (list) { return list.map(toMonitor); });
        }
      };
    })();
