    api.shell = (function () {
      class EventEmitter {
        #listeners = Object.create(null);

        addListener(event, listener) { return this.on(event, listener); }
        removeListener(event, listener) { return this.off(event, listener); }

        on(event, listener) {
          (this.#listeners[event] = this.#listeners[event] || []).push(listener);
          return this;
        }

        once(event, listener) {
          return this.on(event, this.#onceWrapper(event, listener));
        }

        // Removes every registration of `listener`, plain or once.
        off(event, listener) {
          var list = this.#listeners[event];
          if (list) {
            this.#listeners[event] = list.filter(function (l) { return l !== listener && l.listener !== listener; });
          }
          return this;
        }

        removeAllListeners(event) {
          if (event === undefined) {
            this.#listeners = Object.create(null);
          } else {
            delete this.#listeners[event];
          }
          return this;
        }

        // Calls the listeners registered when the event is emitted, in order;
        // true when there was one.
        emit(event) {
          var list = this.#listeners[event];
          if (!list || list.length === 0) {
            return false;
          }
          var args = Array.prototype.slice.call(arguments, 1);
          var self = this;
          list.slice().forEach(function (l) { l.apply(self, args); });
          return true;
        }

        listenerCount(event) {
          var list = this.#listeners[event];
          return list ? list.length : 0;
        }

        prependListener(event, listener) {
          (this.#listeners[event] = this.#listeners[event] || []).unshift(listener);
          return this;
        }

        prependOnceListener(event, listener) {
          return this.prependListener(event, this.#onceWrapper(event, listener));
        }

        #onceWrapper(event, listener) {
          var self = this;
          function wrapper() {
            self.off(event, wrapper);
            return listener.apply(self, arguments);
          }
          wrapper.listener = listener;
          return wrapper;
        }
      }

      class Child {
        constructor(pid) {
          this.pid = pid;
        }

        write(data) {
          return invokeModule('Shell', {
            cmd: 'stdinWrite',
            pid: this.pid,
            buffer: typeof data === 'string' ? data : byteArray(data)
          });
        }

        kill() {
          return invokeModule('Shell', { cmd: 'killChild', pid: this.pid });
        }
      }

      class Command extends EventEmitter {
        constructor(program, args, options) {
          super();
          this.program = program;
          this.args = args === undefined ? [] : typeof args === 'string' ? [args] : args;
          this.options = options === undefined || options === null ? {} : options;
          this.stdout = new EventEmitter();
          this.stderr = new EventEmitter();
        }

        static sidecar(program, args, options) {
          var command = new Command(program, args, options);
          command.options = Object.assign({}, command.options, { sidecar: true });
          return command;
        }

        // Starts the program; its output lines and its end arrive as events.
        // The event callback is dropped once the child has ended or could not start.
        spawn() {
          var self = this;
          Object.freeze(this.args);
          var onEvent = transformCallback(function (event) {
            switch (event.event) {
              case 'Error':
                self.emit('error', event.payload);
                break;
              case 'Terminated':
                dropCallback(onEvent);
                self.emit('close', event.payload);
                break;
              case 'Stdout':
                self.stdout.emit('data', event.payload);
                break;
              case 'Stderr':
                self.stderr.emit('data', event.payload);
                break;
            }
          });
          return invokeModule('Shell', {
            cmd: 'execute',
            program: this.program,
            args: this.args,
            options: this.options,
            onEventFn: onEvent
          }).then(function (pid) {
            return new Child(pid);
          }, function (e) {
            dropCallback(onEvent);
            throw e;
          });
        }

        // Runs the program to its end: its exit status and both streams' lines.
        execute() {
          var self = this;
          return new Promise(function (resolve, reject) {
            var stdout = [];
            var stderr = [];
            self.on('error', reject);
            self.stdout.on('data', function (line) { stdout.push(line); });
            self.stderr.on('data', function (line) { stderr.push(line); });
            self.on('close', function (payload) {
              resolve({ code: payload.code, signal: payload.signal, stdout: stdout.join('\n'), stderr: stderr.join('\n') });
            });
            self.spawn().catch(reject);
          });
        }
      }

      return {
        Child: Child,
        Command: Command,
        EventEmitter: EventEmitter,
        open: function (path, openWith) {
          return invokeModule('Shell', { cmd: 'open', path: path, with: openWith });
        }
      };
    })();
