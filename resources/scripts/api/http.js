    api.http = (function () {
      var ResponseType = Object.freeze({ JSON: 1, Text: 2, Binary: 3 });

      class Body {
        constructor(type, payload) {
          this.type = type;
          this.payload = payload;
        }

        // From a FormData or a plain object. Null entries are left out;
        // strings stay strings, byte arrays become arrays of numbers, and
        // file entries carry a path or the file's bytes with its type and name.
        static form(data) {
          var form = {};
          function append(key, value) {
            if (value === null || value === undefined) {
              return;
            }
            var entry;
            if (typeof value === 'string') {
              entry = value;
            } else if (value instanceof Uint8Array || Array.isArray(value)) {
              entry = numbersOf(value);
            } else if (typeof File === 'function' && value instanceof File) {
              entry = { file: value.name, mime: value.type, fileName: value.name };
            } else if (typeof value.file === 'string') {
              entry = { file: value.file, mime: value.mime, fileName: value.fileName };
            } else {
              entry = { file: byteArray(value.file), mime: value.mime, fileName: value.fileName };
            }
            form[String(key)] = entry;
          }
          if (typeof FormData === 'function' && data instanceof FormData) {
            for (var pair of data) {
              append(pair[0], pair[1]);
            }
          } else {
            for (var key of Object.keys(data)) {
              append(key, data[key]);
            }
          }
          return new Body('Form', form);
        }

        static json(data) { return new Body('Json', data); }
        static text(value) { return new Body('Text', value); }
        static bytes(bytes) { return new Body('Bytes', byteArray(bytes)); }
      }

      class Response {
        constructor(response) {
          this.url = response.url;
          this.status = response.status;
          this.ok = this.status >= 200 && this.status < 300;
          this.headers = response.headers;
          this.rawHeaders = response.rawHeaders;
          this.data = response.data;
        }
      }

      class Client {
        constructor(id) {
          this.id = id;
        }

        drop() {
          return invokeModule('Http', { cmd: 'dropClient', client: this.id });
        }

        // A JSON response is asked for as text and parsed here, so that an
        // empty or non-JSON body can be told apart from a failed request.
        request(options) {
          var jsonResponse = options.responseType === undefined || options.responseType === null ||
            options.responseType === ResponseType.JSON;
          if (jsonResponse) {
            options.responseType = ResponseType.Text;
          }
          return invokeModule('Http', { cmd: 'httpRequest', client: this.id, options: options }).then(function (result) {
            var response = new Response(result);
            if (jsonResponse) {
              try {
                response.data = JSON.parse(response.data);
              } catch (e) {
                if (response.ok && response.data === '') {
                  response.data = {};
                } else if (response.ok) {
                  throw Error('Failed to parse response `' + response.data + '` as JSON: ' + e.message + ';\n' +
                    '              try setting the `responseType` option to `ResponseType.Text` or ' +
                    '`ResponseType.Binary` if the API does not return a JSON response.');
                }
              }
            }
            return response;
          });
        }

        get(url, options) { return this.request(Object.assign({ method: 'GET', url: url }, options)); }
        post(url, body, options) { return this.request(Object.assign({ method: 'POST', url: url, body: body }, options)); }
        put(url, body, options) { return this.request(Object.assign({ method: 'PUT', url: url, body: body }, options)); }
        patch(url, options) { return this.request(Object.assign({ method: 'PATCH', url: url }, options)); }
        delete(url, options) { return this.request(Object.assign({ method: 'DELETE', url: url }, options)); }
      }

      function getClient(options) {
        return invokeModule('Http', { cmd: 'createClient', options: options }).then(function (id) {
          return new Client(id);
        });
      }

      // One client serves every fetch of the document; calls made while it is
      // being created wait for the same one. A failed creation is retried by
      // the next call.
      var defaultClient = null;
      function fetch(url, options) {
        if (defaultClient === null) {
          defaultClient = getClient();
          defaultClient.catch(function () { defaultClient = null; });
        }
        return defaultClient.then(function (client) {
          var method = options && options.method !== undefined && options.method !== null ? options.method : 'GET';
          return client.request(Object.assign({ url: url, method: method }, options));
        });
      }

      return {
        Body: Body,
        Client: Client,
        Response: Response,
        ResponseType: ResponseType,
        fetch: fetch,
        getClient: getClient
      };
    })();
