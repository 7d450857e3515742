    // Updates are driven by events alone: a promise settles only when the
    // matching status or availability event arrives.
    api.updater = (function () {
      function onUpdaterEvent(handler) {
        return eventListen(EVENT_PREFIX + 'update-status', null, function (event) {
          handler(event.payload);
        });
      }

      // Listens with each of `handlers` (event name to a function of the
      // payload and `done`), then emits `trigger`. The promise settles
      // through `done`, which first stops every listener.
      function waitForEvents(trigger, handlers) {
        return new Promise(function (resolve, reject) {
          var unlistens = [];
          var settled = false;
          function finish(settle, value) {
            if (settled) {
              return;
            }
            settled = true;
            unlistens.forEach(function (unlisten) { unlisten().catch(function () {}); });
            settle(value);
          }
          var done = { resolve: function (v) { finish(resolve, v); }, reject: function (e) { finish(reject, e); } };
          Promise.all(Object.keys(handlers).map(function (name) {
            return eventListen(name, null, function (event) { handlers[name](event.payload, done); }).then(function (unlisten) {
              if (settled) {
                unlisten().catch(function () {});
              } else {
                unlistens.push(unlisten);
              }
            });
          })).then(function () {
            return eventEmit(trigger, undefined, undefined);
          }).catch(done.reject);
        });
      }

      function statusHandler(onStatus) {
        return function (payload, done) {
          if (payload && payload.error) {
            done.reject(payload.error);
          } else if (payload) {
            onStatus(payload.status, done);
          }
        };
      }

      return {
        onUpdaterEvent: onUpdaterEvent,
        installUpdate: function () {
          var handlers = {};
          handlers[EVENT_PREFIX + 'update-status'] = statusHandler(function (status, done) {
            if (status === 'DONE') {
              done.resolve();
            }
          });
          return waitForEvents(EVENT_PREFIX + 'update-install', handlers);
        },
        checkUpdate: function () {
          var handlers = {};
          handlers[EVENT_PREFIX + 'update-available'] = function (payload, done) {
            done.resolve({ manifest: payload, shouldUpdate: true });
          };
          handlers[EVENT_PREFIX + 'update-status'] = statusHandler(function (status, done) {
            if (status === 'UPTODATE') {
              done.resolve({ shouldUpdate: false });
            }
          });
          return waitForEvents(EVENT_PREFIX + 'update', handlers);
        }
      };
    })();
