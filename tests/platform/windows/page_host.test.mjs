// What the page host must do, read from Microsoft's public WebView2 documents.
//
// The page host (page_host.mjs) plays the documents of the fake WebView2
// runtime. These tests speak its wire protocol as a fake runtime would and
// hold what the pages see and post to what Microsoft documents for WebView2
// (and, for the cross-origin iframe, to the HTML standard's rules for windows
// of another origin). Each test names, beside it, the page it comes from.
//
// Run it as the page host's program, which sets KORVEL_PAGE_HOST:
//   node tests/platform/windows/page_host.mjs node --test tests/platform/windows/page_host.test.mjs
//
// Each test opens its own connection (one fake runtime) to the page host on
// 127.0.0.1 and closes it at the end.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';

// How long a wait may take before the test fails with what it received.
const WAIT_MS = 5000;

const TOP = 'https://app.example/index.html';
const SECOND = 'https://app.example/second.html';
const SAME_ORIGIN_FRAME = 'https://app.example/frame.html';
const OTHER_ORIGIN_FRAME = 'https://other.example/widget.html?id=7';

// ---------------------------------------------------------------------------
// A fake runtime's end of the wire.

function pageHostAddress() {
  const value = process.env.KORVEL_PAGE_HOST;
  if (!value) {
    throw new Error(
      'KORVEL_PAGE_HOST is not set; run this file through the page host: ' +
        'node tests/platform/windows/page_host.mjs node --test tests/platform/windows/page_host.test.mjs');
  }
  const match = /^127\.0\.0\.1:(\d+)$/.exec(value);
  if (!match) throw new Error(`KORVEL_PAGE_HOST must be 127.0.0.1:PORT, not ${JSON.stringify(value)}`);
  return { host: '127.0.0.1', port: Number(match[1]) };
}

// A predicate: every given field of the line is strictly equal.
const is = (fields) => (line) => Object.entries(fields).every(([key, value]) => line[key] === value);

// The posted value of a message line.
const valueOf = (line) => JSON.parse(line.json);

class Runtime {
  static connect() {
    const { host, port } = pageHostAddress();
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host, port });
      socket.once('error', reject);
      socket.once('connect', () => {
        socket.off('error', reject);
        resolve(new Runtime(socket));
      });
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.received = []; // every line from the page host, parsed, in order
    this.pending = [];
    this.pieces = [];   // the pieces of the next line's long text
    this.longestLine = 0;
    this.ended = false;
    this.watchers = new Set();
    this.nextId = 1;
    socket.on('data', (chunk) => {
      let end;
      while ((end = chunk.indexOf(10)) >= 0) {
        this.pending.push(chunk.subarray(0, end));
        chunk = chunk.subarray(end + 1);
        const text = Buffer.concat(this.pending).toString('utf8');
        this.pending = [];
        this.longestLine = Math.max(this.longestLine, text.length);
        if (text.trim() === '') continue;
        let line;
        try {
          line = JSON.parse(text);
        } catch {
          line = { t: '(not JSON)', text };
        }
        // A long text comes first in pieces, then its line naming the field.
        if (line.t === 'piece') {
          this.pieces.push(line.text);
          continue;
        }
        if (typeof line.long === 'string') {
          line[line.long] = this.pieces.join('');
          line.pieces = this.pieces.length;
          this.pieces = [];
          delete line.long;
        }
        this.received.push(line);
      }
      if (chunk.length) this.pending.push(chunk);
      this.wake();
    });
    socket.on('error', (error) => {
      this.error = error;
      this.wake();
    });
    socket.on('close', () => {
      this.ended = true;
      this.wake();
    });
  }

  wake() {
    for (const watcher of [...this.watchers]) watcher();
  }

  // A text field longer than `piece` units goes first in pieces, as the
  // runtime sends it (the pieces end on whole characters).
  send(line, long, piece = 4 * 1024 * 1024) {
    const text = long === undefined ? undefined : line[long];
    if (typeof text !== 'string' || text.length <= piece) {
      this.socket.write(JSON.stringify(line) + '\n');
      return;
    }
    for (let at = 0; at < text.length;) {
      let end = Math.min(text.length, at + piece);
      if (end < text.length && /[\ud800-\udbff]/.test(text[end - 1])) end--;
      this.socket.write(JSON.stringify({ t: 'piece', text: text.slice(at, end) }) + '\n');
      at = end;
    }
    this.socket.write(JSON.stringify({ ...line, [long]: null, long }) + '\n');
  }

  // The first line at or after index `from` that matches; fails after WAIT_MS
  // with everything received.
  waitFor(matches, what, from = 0, waitMs = WAIT_MS) {
    return new Promise((resolve, reject) => {
      let timer;
      const stop = () => {
        clearTimeout(timer);
        this.watchers.delete(check);
      };
      const check = () => {
        const index = this.received.findIndex((line, i) => i >= from && matches(line));
        if (index >= 0) {
          stop();
          resolve(this.received[index]);
        } else if (this.ended || this.error) {
          stop();
          reject(this.failure(`the connection ended (${this.error ?? 'closed'}) while waiting for ${what}`));
        }
      };
      timer = setTimeout(() => {
        stop();
        reject(this.failure(`timed out after ${waitMs} ms waiting for ${what}`));
      }, waitMs);
      this.watchers.add(check);
      check();
    });
  }

  failure(text) {
    const shown = (line) => '  ' + JSON.stringify(line, (k, v) => (typeof v === 'string' && v.length > 300 ? v.slice(0, 300) + `... (${v.length})` : v));
    const lines = this.received.map(shown).join('\n') || '  (nothing)';
    return new Error(`${text}; received ${this.received.length} line(s):\n${lines}`);
  }

  indexOf(line) {
    return this.received.indexOf(line);
  }

  // Message lines matching `fields`, in the order received, optionally only
  // those strictly between two received lines.
  messages(fields = {}, after = null, before = null) {
    const start = after ? this.indexOf(after) + 1 : 0;
    const end = before ? this.indexOf(before) : this.received.length;
    return this.received.slice(start, end).filter((line) => line.t === 'message' && is(fields)(line));
  }

  // A new top-level document; resolves with its "loaded" line.
  navigate({ view = 1, nav, url, scripts = [], script = '', frames = [], page }) {
    this.send({ t: 'navigate', view, nav, url, scripts, page: page === null ? null : { script, frames } });
    return this.waitFor(is({ t: 'loaded', view, nav }), `"loaded" of view ${view}, navigation ${nav}`);
  }

  // ExecuteScript; resolves with the result's JSON text.
  async execute(script, view = 1, waitMs = WAIT_MS) {
    const id = this.nextId++;
    this.send({ t: 'execute', view, id, script }, 'script');
    const line = await this.waitFor(is({ t: 'executed', view, id }),
      `the result of executing ${JSON.stringify(script.slice(0, 200))}`, 0, waitMs);
    return line.json;
  }

  // The next message of a view whose posted value is `value` (compared as JSON).
  message(value, fields = {}, view = 1) {
    const json = JSON.stringify(value);
    return this.waitFor(
      (line) => line.t === 'message' && line.view === view && is(fields)(line) && sameJson(line.json, json),
      `a message posting ${json}${Object.keys(fields).length ? ' with ' + JSON.stringify(fields) : ''}`);
  }

  close() {
    this.socket.destroy();
  }
}

function sameJson(text, json) {
  try {
    return JSON.stringify(JSON.parse(text)) === json;
  } catch {
    return false;
  }
}

async function withRuntime(body) {
  const runtime = await Runtime.connect();
  try {
    return await body(runtime);
  } finally {
    runtime.close();
  }
}

// A page script line that posts the value of a JavaScript expression.
const post = (expression) => `chrome.webview.postMessage(${expression})`;

// ---------------------------------------------------------------------------

describe('scripts added with AddScriptToExecuteOnDocumentCreated', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated
  // "run after the global object has been created, but before the HTML
  // document has been parsed and before any other script included by the HTML
  // document is run"; "runs on all top-level document and child frame page
  // navigations".
  test('run in the order added, before the document\'s own script, in the top document and in every iframe', () =>
    withRuntime(async (rt) => {
      const own = "var own = 1; steps.push('own'); " + post('steps');
      await rt.navigate({
        nav: 1,
        url: TOP,
        scripts: ["var steps = ['first'];", "steps.push('second, own is ' + typeof own);"],
        script: own,
        frames: [{ url: SAME_ORIGIN_FRAME, script: own }, { url: OTHER_ORIGIN_FRAME, script: own }],
      });
      for (const [source, top] of [[TOP, true], [SAME_ORIGIN_FRAME, false], [OTHER_ORIGIN_FRAME, false]]) {
        const line = await rt.waitFor(is({ t: 'message', view: 1, source }), `the steps posted by ${source}`);
        assert.deepEqual(valueOf(line), ['first', 'second, own is undefined', 'own'], `steps seen in ${source}`);
        assert.equal(line.top, top, `top of ${source}`);
        assert.equal(line.nav, 1, `nav of ${source}`);
      }
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated
  // "The injected script will apply to all future top level document and child
  // frame navigations" (CoreWebView2.AddScriptToExecuteOnDocumentCreatedAsync);
  // each navigation creates a new global object.
  test('run again at each navigation, each time on a new global object', () =>
    withRuntime(async (rt) => {
      const scripts = ['window.runs = (window.runs || 0) + 1;'];
      const frames = [{ url: OTHER_ORIGIN_FRAME, script: post('runs') }];
      for (const [nav, url] of [[1, TOP], [2, SECOND], [3, TOP]]) {
        await rt.navigate({ nav, url, scripts, script: post('runs'), frames });
        await rt.message(1, { nav, top: true, source: url });
        await rt.message(1, { nav, top: false, source: OTHER_ORIGIN_FRAME });
      }
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated
  // "runs on all top-level document ... navigations": also on a document that
  // has no script of its own.
  test('run on a top-level document that has no script of its own', () =>
    withRuntime(async (rt) => {
      rt.send({ t: 'navigate', view: 1, nav: 1, url: SECOND, scripts: [post("'created script ran'")],
        page: { script: '', frames: [] } });
      const line = await rt.message('created script ran');
      assert.equal(line.nav, 1);
      assert.equal(line.top, true);
      assert.equal(line.source, SECOND);
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/how-to/frames
  // ("This method can be used for iframe as well. Your script must check
  // whether it's an iframe or not.") and the sample of
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated
  // ("we can trust the results of our checks on window.parent and window.top").
  test('can tell the top document from an iframe by window.top and window.parent', () =>
    withRuntime(async (rt) => {
      await rt.navigate({
        nav: 1,
        url: TOP,
        scripts: [post('{ isTop: window === window.top, parentIsSelf: window.parent === window }')],
        frames: [{ url: SAME_ORIGIN_FRAME, script: '' }, { url: OTHER_ORIGIN_FRAME, script: '' }],
      });
      await rt.message({ isTop: true, parentIsSelf: true }, { source: TOP, top: true });
      await rt.message({ isTop: false, parentIsSelf: false }, { source: SAME_ORIGIN_FRAME, top: false });
      await rt.message({ isTop: false, parentIsSelf: false }, { source: OTHER_ORIGIN_FRAME, top: false });
    }));
});

describe('a navigation ends the previous document', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#navigate
  // ("Cause a navigation of the top-level document") with the document-created
  // scripts running on a new global object at each navigation (above): the old
  // document's timers do not fire once the new document is there.
  test('the old document\'s timers stop, so it posts nothing more', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ nav: 1, url: TOP, script: `setInterval(() => ${post("'tick'")}, 1);` });
      await rt.message('tick', { nav: 1 });
      await rt.navigate({
        nav: 2,
        url: SECOND,
        script: `setTimeout(() => ${post("'mark'")}, 20); setTimeout(() => ${post("'settled'")}, 80);`,
      });
      const mark = await rt.message('mark', { nav: 2 });
      const settled = await rt.message('settled', { nav: 2 });
      assert.deepEqual(rt.messages({ view: 1, nav: 1 }, mark, settled), [],
        'messages of the first document after the second one was running');
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasjson
  // "If a navigation occurs before the message is posted to the page, the
  // message is discarded." It never reaches the next document.
  test('a web message posted to the old document never reaches the new one', () =>
    withRuntime(async (rt) => {
      const echo = `chrome.webview.addEventListener('message', (e) => ${post('{ echo: e.data }')});`;
      await rt.navigate({ nav: 1, url: TOP, script: echo });
      rt.send({ t: 'post', view: 1, json: '"for the first document"' });
      await rt.navigate({ nav: 2, url: SECOND, script: echo });
      rt.send({ t: 'post', view: 1, json: '"for the second document"' });
      await rt.message({ echo: 'for the second document' }, { nav: 2 });
      const misdelivered = rt.messages({ nav: 2 }).filter((line) => valueOf(line).echo === 'for the first document');
      assert.deepEqual(misdelivered, []);
    }));
});

describe('ExecuteScript', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript
  // "The result value is a JSON encoded string. If the result is undefined,
  // contains a reference cycle, or otherwise is not able to be encoded into
  // JSON, then the result is considered to be null, which is encoded in JSON as
  // the string "null"." "A function that has no explicit return value returns
  // undefined. If the script that was run throws an unhandled exception, then
  // the result is also "null"."
  // https://learn.microsoft.com/microsoft-edge/webview2/how-to/javascript
  // (a string result is JSON-encoded: 'example' gives "\"example\""; a
  // JSON.stringify result is encoded twice; only own properties are included).
  describe('its result is the JSON text of the value', () => {
    let rt;
    before(async () => {
      rt = await Runtime.connect();
      await rt.navigate({ nav: 1, url: TOP, script: 'var ready = true;' });
    });
    after(() => rt?.close());

    const cases = [
      // [what, script, exact JSON text] or [what, script, undefined, value]
      ['a number', '1 + 1', undefined, 2],
      ['a string, JSON-quoted', "'example'", '"example"'],
      ['an object', "({ a: [1, 'x', null], b: { c: true } })", undefined, { a: [1, 'x', null], b: { c: true } }],
      ['a JSON text, encoded once more', 'JSON.stringify({ a: 1 })', undefined, '{"a":1}'],
      ['an object with inherited properties, own ones only',
        '(() => { const o = Object.create({ inherited: 1 }); o.own = 2; return o; })()', undefined, { own: 2 }],
      ['undefined', 'undefined', 'null'],
      ['a function call with no explicit return value', '(function () {})()', 'null'],
      ['a value with a reference cycle', '(() => { const o = {}; o.self = o; return o; })()', 'null'],
      ['a function, which JSON cannot encode', '(function f() {})', 'null'],
      ['a BigInt, which JSON cannot encode', '10n', 'null'],
      ['an unhandled exception', "throw new Error('boom')", 'null'],
    ];
    for (const [what, script, json, value] of cases) {
      test(`${what}: ${script}`, async () => {
        const result = await rt.execute(script);
        if (json !== undefined) assert.equal(result, json);
        else assert.deepEqual(JSON.parse(result), value);
      });
    }
  });

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript
  // "Run JavaScript code from the javascript parameter in the current top-level
  // document rendered in the WebView." (Frames have their own ExecuteScript:
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2frame2#executescript)
  test('runs in the top-level document, not in an iframe', () =>
    withRuntime(async (rt) => {
      await rt.navigate({
        nav: 1,
        url: TOP,
        script: "var where = 'top';",
        frames: [{ url: SAME_ORIGIN_FRAME, script: "var where = 'same-origin frame';" },
          { url: OTHER_ORIGIN_FRAME, script: "var where = 'other-origin frame';" }],
      });
      assert.equal(await rt.execute('where'), '"top"');
      assert.equal(await rt.execute('window === window.top'), 'true');
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/how-to/javascript
  // "When executing script via ExecuteScriptAsync that script is run in the
  // global context"; running `const example = 10;` a second time throws.
  test('runs in the document\'s global context', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ nav: 1, url: TOP, scripts: ["var fromCreated = 'created';"], script: "var fromPage = 'page';" });
      assert.equal(await rt.execute('fromCreated + " " + fromPage'), '"created page"');
      assert.equal(await rt.execute('var kept = 41;'), 'null');
      assert.equal(await rt.execute('kept + 1'), '42');
      assert.equal(await rt.execute('const example = 10; example'), '10');
      assert.equal(await rt.execute('const example = 10; example'), 'null', 'the second declaration throws');
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript
  // "If the method is run after the NavigationStarting event during a
  // navigation, the script runs in the new document when loading it."
  test('asked right after a navigation, runs in the new document', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ nav: 1, url: TOP, script: "var which = 'first';" });
      rt.send({ t: 'navigate', view: 1, nav: 2, url: SECOND, scripts: [], page: { script: "var which = 'second';", frames: [] } });
      assert.equal(await rt.execute('which'), '"second"');
    }));
});

describe('chrome.webview.postMessage raises WebMessageReceived', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webmessagereceivedeventargs
  // get_WebMessageAsJson: postMessage({'a': 'b'}) -> {"a": "b"},
  // postMessage(1.2) -> 1.2, postMessage('example') -> "example";
  // TryGetWebMessageAsString: 'example' -> example, other types -> E_INVALIDARG;
  // get_Source: "The URI of the document that sent this web message."
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/javascript/webview
  // ("the message parameter is converted to JSON").
  test('with the JSON of the posted value, the string when a string was posted, and the document\'s address', () =>
    withRuntime(async (rt) => {
      const cases = [
        // [what, expression, value, a string was posted]
        ['an object', "{ 'a': 'b' }", { a: 'b' }, false],
        ['a number', '1.2', 1.2, false],
        ['a string', "'example'", 'example', true],
        ['the empty string', "''", '', true],
        ['a string holding JSON text', `'{"a":1}'`, '{"a":1}', true],
        ['null', 'null', null, false],
        ['a boolean', 'true', true, false],
        ['an array', "[1, 'two', { three: 3 }]", [1, 'two', { three: 3 }], false],
      ];
      await rt.navigate({ nav: 1, url: TOP, script: cases.map(([, expression]) => post(expression)).join(';\n') });
      // Messages of one document arrive in the order posted (see below): the
      // last one comes after all the others.
      await rt.message(cases.at(-1)[2]);
      const lines = rt.messages({ view: 1, nav: 1 });
      cases.forEach(([what, , value, isString], i) => {
        const line = lines[i];
        assert.deepEqual(JSON.parse(line.json), value, `${what}: json`);
        assert.equal(line.isString === true, isString, `${what}: marked as a string ${isString ? '' : 'not '}posted`);
        assert.equal(line.top, true, `${what}: top`);
        assert.equal(line.source, TOP, `${what}: source`);
      });
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_webmessagereceived
  // "If the same page calls postMessage multiple times, the corresponding
  // WebMessageReceived events are guaranteed to be fired in the same order."
  test('messages of one document arrive in the order posted', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ nav: 1, url: TOP, script: `for (let i = 0; i < 200; i++) ${post('i')}` });
      await rt.message(199);
      assert.deepEqual(rt.messages({ view: 1, nav: 1 }).map(valueOf), [...Array(200).keys()]);
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2frame2#add_webmessagereceived
  // "WebMessageReceived runs when ... the frame document runs
  // window.chrome.webview.postMessage"; https://learn.microsoft.com/microsoft-edge/webview2/reference/javascript/webview
  // (postMessage raises CoreWebView2.WebMessageReceived or
  // CoreWebView2Frame.WebMessageReceived "depending on if postMessage is called
  // from the top level document in the WebView2 or a child frame").
  test('from an iframe, as a frame\'s message with the iframe\'s address as its source', () =>
    withRuntime(async (rt) => {
      await rt.navigate({
        nav: 1,
        url: TOP,
        script: post("'from the top'"),
        frames: [{ url: OTHER_ORIGIN_FRAME, script: post("'from the iframe'") }],
      });
      const fromFrame = await rt.message('from the iframe');
      assert.equal(fromFrame.top, false);
      assert.equal(fromFrame.source, OTHER_ORIGIN_FRAME);
      assert.equal(fromFrame.nav, 1);
      assert.equal(fromFrame.isString, true);
      const fromTop = await rt.message('from the top');
      assert.equal(fromTop.top, true);
      assert.equal(fromTop.source, TOP);
    }));
});

describe('PostWebMessageAsJson and PostWebMessageAsString raise chrome.webview\'s "message" event', () => {
  const echo = `chrome.webview.addEventListener('message', (e) => ${post(`{
    type: e.type,
    data: e.data,
    dataType: typeof e.data,
    messageEvent: typeof MessageEvent === 'function' && e instanceof MessageEvent,
    sourceIsWebview: e.source === chrome.webview,
  }`)});`;

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasjson
  // "The event args is an instance of MessageEvent. ... The data property of
  // the event arg is the webMessage string parameter parsed as a JSON string
  // into a JavaScript object. The source property of the event arg is a
  // reference to the window.chrome.webview object."
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasstring
  // "the data property of the event args of the window.chrome.webview message
  // is a string with the same value as webMessageAsString".
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/javascript/webviewmessageevent
  test('in the top-level document, with data parsed from the JSON or the string itself', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ nav: 1, url: TOP, script: echo });
      const cases = [
        // [what, post line fields, data, typeof data]
        ['AsJson, an object', { json: '{"a":[1,2,{"b":null}]}' }, { a: [1, 2, { b: null }] }, 'object'],
        ['AsJson, a number', { json: '1.5' }, 1.5, 'number'],
        ['AsJson, a string', { json: '"text"' }, 'text', 'string'],
        ['AsJson, null', { json: 'null' }, null, 'object'],
        ['AsString', { string: 'plain' }, 'plain', 'string'],
        ['AsString, JSON text stays a string', { string: '{"a":1}' }, '{"a":1}', 'string'],
        ['AsString, the empty string', { string: '' }, '', 'string'],
      ];
      for (const [what, fields, data, dataType] of cases) {
        const from = rt.received.length;
        rt.send({ t: 'post', view: 1, ...fields });
        const line = await rt.waitFor(is({ t: 'message', view: 1, nav: 1 }), `the page's echo of ${what}`, from);
        assert.deepEqual(valueOf(line), { type: 'message', data, dataType, messageEvent: true, sourceIsWebview: true }, what);
      }
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/javascript/webview
  // removeEventListener: "The standard EventTarget.removeEventListener method.
  // Use it to unsubscribe to the message ... event."
  test('removeEventListener stops delivery to that listener', () =>
    withRuntime(async (rt) => {
      await rt.navigate({
        nav: 1,
        url: TOP,
        script: `
          const dropped = (e) => ${post("'dropped saw ' + e.data")};
          chrome.webview.addEventListener('message', dropped);
          chrome.webview.addEventListener('message', (e) => {
            ${post("'kept saw ' + e.data")}
            if (e.data === 'remove') chrome.webview.removeEventListener('message', dropped);
          });`,
      });
      for (const word of ['one', 'remove', 'two']) {
        rt.send({ t: 'post', view: 1, string: word });
        await rt.message(`kept saw ${word}`);
      }
      assert.deepEqual(rt.messages({ view: 1, nav: 1 }).map(valueOf), [
        'dropped saw one', 'kept saw one', 'dropped saw remove', 'kept saw remove', 'kept saw two',
      ]);
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/javascript/webview
  // window.chrome.webview extends EventTarget; addEventListener is "The
  // standard EventTarget.addEventListener method".
  test('chrome.webview is an EventTarget whose addEventListener takes the standard options', () =>
    withRuntime(async (rt) => {
      await rt.navigate({
        nav: 1,
        url: TOP,
        script: `
          ${post("{ eventTarget: typeof EventTarget === 'function' && chrome.webview instanceof EventTarget }")}
          chrome.webview.addEventListener('message', (e) => ${post("'once saw ' + e.data")}, { once: true });
          chrome.webview.addEventListener('message', (e) => ${post("'always saw ' + e.data")});`,
      });
      for (const word of ['a', 'b']) {
        rt.send({ t: 'post', view: 1, string: word });
        await rt.message(`always saw ${word}`);
      }
      assert.deepEqual(rt.messages({ view: 1, nav: 1 }).map(valueOf),
        [{ eventTarget: true }, 'once saw a', 'always saw a', 'always saw b']);
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasjson
  // Posts "to the top level document in this WebView".
  // An iframe gets messages only from its own frame object:
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2frame2#postwebmessageasjson
  test('iframes do not receive the messages posted to the top-level document', () =>
    withRuntime(async (rt) => {
      const frameScript = `chrome.webview.addEventListener('message', (e) => ${post("'frame saw ' + e.data")}); ${post("'frame ready'")}`;
      await rt.navigate({
        nav: 1,
        url: TOP,
        script: `chrome.webview.addEventListener('message', (e) => {
          ${post("'top saw ' + e.data")}
          setTimeout(() => ${post("'settled'")}, 50);
        });`,
        frames: [{ url: SAME_ORIGIN_FRAME, script: frameScript }, { url: OTHER_ORIGIN_FRAME, script: frameScript }],
      });
      await rt.message('frame ready', { source: SAME_ORIGIN_FRAME });
      await rt.message('frame ready', { source: OTHER_ORIGIN_FRAME });
      rt.send({ t: 'post', view: 1, json: '"probe"' });
      await rt.message('top saw probe', { top: true });
      await rt.message('settled', { top: true });
      assert.deepEqual(rt.messages({ top: false }).map(valueOf), ['frame ready', 'frame ready']);
    }));
});

describe('long texts, up to what a page\'s engine holds', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasjson,
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_webmessagereceived,
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript:
  // none names a bound of its own for a message, a script or its result; the
  // page's engine is V8, whose longest string is 2^29 - 24 UTF-16 units. A
  // value whose JSON text would be longer "is not able to be encoded into
  // JSON": its result is "null"; postMessage of such a value throws V8's
  // RangeError in the page. The texts cross the line in pieces (no line is
  // long), each piece ending on a whole character.
  const BIG = 120 * 1024 * 1024;
  const TAIL = 'a"\u00e9\\\n\ud83d\ude00!';
  const big = 'x'.repeat(BIG - TAIL.length) + TAIL;
  const pairs = '\ud83d\ude00'.repeat(12 * 1024 * 1024);  // 24 Mi units, pieces cut across pairs
  const LONG_WAIT = 90000;
  const MOST_PER_LINE = 64 * 1024 * 1024;
  const V8_LONGEST = 2 ** 29 - 24;

  let rt;
  before(async () => {
    rt = await Runtime.connect();
    await rt.navigate({ nav: 1, url: TOP, script: `
      const tail = ${JSON.stringify(TAIL)};
      chrome.webview.addEventListener('message', (e) => {
        const d = e.data;
        const text = typeof d === 'string' ? d : d.text;
        ${post("[typeof d, text.length, text.slice(0, 2), text.slice(-tail.length) === tail, " +
          "text === '\\ud83d\\ude00'.repeat(text.length / 2)]")};
      });` });
  });
  after(() => rt?.close());

  test('a page posts a string and a value of 120 MiB; WebMessageReceived has their JSON text whole', async () => {
    const from = rt.received.length;
    rt.send({ t: 'execute', view: 1, id: rt.nextId++,
      script: `chrome.webview.postMessage('x'.repeat(${BIG - TAIL.length}) + ${JSON.stringify(TAIL)}); ` +
        `chrome.webview.postMessage({ text: ${JSON.stringify(pairs.slice(0, 20))}.repeat(${pairs.length / 20 | 0}) }); ` +
        `chrome.webview.postMessage(${JSON.stringify(pairs.slice(0, 20))}.repeat(${pairs.length / 20 | 0}));` });
    const asString = await rt.waitFor(is({ t: 'message', view: 1 }), 'the 120 MiB string', from, LONG_WAIT);
    assert.equal(asString.isString, true);
    assert.ok(asString.pieces > 1, 'in pieces');
    assert.ok(asString.json === JSON.stringify(big), 'the JSON text of the string posted');
    const index = rt.indexOf(asString);
    const asValue = await rt.waitFor((l) => l.t === 'message' && rt.indexOf(l) > index, 'the value', from, LONG_WAIT);
    assert.equal(asValue.isString, undefined);
    const pairsPosted = pairs.slice(0, (pairs.length / 20 | 0) * 20);
    assert.ok(asValue.json === JSON.stringify({ text: pairsPosted }), 'the value, its pairs whole');
    const pairsLine = await rt.waitFor((l) => l.t === 'message' && rt.indexOf(l) > rt.indexOf(asValue), 'the pairs',
      from, LONG_WAIT);
    assert.ok(pairsLine.json === JSON.stringify(pairsPosted), 'the string of pairs, whole');
    assert.ok(rt.longestLine <= MOST_PER_LINE, `a line of ${rt.longestLine} characters`);
  });

  test('PostWebMessageAsString and AsJson of 120 MiB reach the page whole', async () => {
    let from = rt.received.length;
    rt.send({ t: 'post', view: 1, string: big }, 'string');
    let echo = await rt.waitFor(is({ t: 'message', view: 1 }), 'the echo of the 120 MiB string', from, LONG_WAIT);
    assert.deepEqual(valueOf(echo), ['string', BIG, 'xx', true, false]);
    from = rt.received.length;
    rt.send({ t: 'post', view: 1, json: JSON.stringify({ text: pairs }) }, 'json');
    echo = await rt.waitFor(is({ t: 'message', view: 1 }), 'the echo of the pairs', from, LONG_WAIT);
    assert.deepEqual(valueOf(echo), ['object', pairs.length, '\ud83d\ude00', false, true]);
  });

  test('ExecuteScript of a 120 MiB script, and with a result of 120 MiB', async () => {
    assert.equal(await rt.execute(`var big = ${JSON.stringify(big)}; big.length`, 1, LONG_WAIT), String(BIG));
    assert.ok(await rt.execute('big', 1, LONG_WAIT) === JSON.stringify(big), 'the result: the JSON text of the string');
    assert.ok(await rt.execute(`${JSON.stringify(pairs.slice(0, 2))}.repeat(${pairs.length / 2})`, 1, LONG_WAIT) ===
      JSON.stringify(pairs), 'a result of pairs, whole');
    assert.ok(rt.longestLine <= MOST_PER_LINE, `a line of ${rt.longestLine} characters`);
  });

  test('past V8\'s longest string: postMessage throws the engine\'s RangeError, ExecuteScript gives "null"', async () => {
    const from = rt.received.length;
    assert.equal(await rt.execute(`try { chrome.webview.postMessage('x'.repeat(${V8_LONGEST})); 'posted'; } ` +
      `catch (e) { e.name + ': ' + e.message }`, 1, LONG_WAIT), '"RangeError: Invalid string length"');
    assert.equal(await rt.execute(`'x'.repeat(${V8_LONGEST})`, 1, LONG_WAIT), 'null');
    assert.equal(await rt.execute('1 + 1'), '2', 'the page goes on');
    assert.deepEqual(rt.messages({ view: 1 }).filter((l) => rt.indexOf(l) >= from), [], 'nothing was posted');
  });
});

// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2webresourcerequest:
// the request a WebResourceRequested handler reads has the method, the
// headers and the body ("POST data should be here") the page sent. The
// engine's requests are real only in Chromium (KORVEL_CHROMIUM): the `vm`
// host has no network.
describe('a request for the private origin carries its method, headers and body', {
  skip: process.env.KORVEL_CHROMIUM ? false : 'the vm page host makes no requests',
}, () => {
  const PAGE = 'https://app.test/';
  const bodies = `{
    binary: new Uint8Array([0, 255, 128, 10, 13, 0xc3, 0]),
    large: (() => { const b = new Uint8Array(24 << 20); for (let i = 0; i < b.length; i++) b[i] = (i * 7919) % 251; return b; })(),
    text: 'caf\u00e9 \u2713',
  }`;
  test('a binary body byte for byte, a body of 24 MiB in pieces, and the headers as sent', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ nav: 1, url: PAGE, script: `
        const bodies = ${bodies};
        (async () => {
          for (const [name, body] of Object.entries(bodies)) {
            const r = await fetch('https://korvel.localhost/save/' + name,
              { method: 'PUT', body, headers: { 'X-Kind': name, 'Content-Type': 'application/octet-stream' } });
            await r.text();
          }
          ${post("'done'")};
        })();` });
      const expected = {
        binary: Buffer.from([0, 255, 128, 10, 13, 0xc3, 0]),
        large: Buffer.from(Array.from({ length: 24 << 20 }, (_, i) => (i * 7919) % 251)),
        text: Buffer.from('caf\u00e9 \u2713'),
      };
      const seen = new Set();
      while (seen.size < Object.keys(expected).length) {
        const line = await rt.waitFor((l) => l.t === 'resource' && !l.answered, 'the next request', 0, 30000);
        line.answered = true;
        if (line.method === 'OPTIONS') {  // the preflight the page's own header asks for
          rt.send({ t: 'resourceResponse', view: 1, id: line.id, status: 204, reason: 'No Content', headers: [
            ['access-control-allow-origin', '*'], ['access-control-allow-methods', 'PUT'],
            ['access-control-allow-headers', 'x-kind, content-type']], body: '' });
          continue;
        }
        const name = line.url.slice(line.url.lastIndexOf('/') + 1);
        seen.add(name);
        assert.equal(line.method, 'PUT');
        const headers = Object.fromEntries(line.headers.map(([k, v]) => [k.toLowerCase(), v]));
        assert.equal(headers['x-kind'], name);
        assert.equal(headers['content-type'], 'application/octet-stream');
        assert.equal(headers.origin, 'https://app.test');
        assert.ok(Buffer.from(line.body ?? '', 'base64').equals(expected[name]), `the body of ${name}`);
        if (name === 'large') assert.ok(line.pieces > 1, 'in pieces');
        rt.send({ t: 'resourceResponse', view: 1, id: line.id, status: 200, reason: 'OK',
          headers: [['access-control-allow-origin', '*']], body: '' });
      }
      await rt.message('done');
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2environment#createwebresourceresponse
  // names no bound on the content stream: a response the runtime puts is the
  // page's, whole, however long (past the DevTools pipe's 100 MiB too).
  test('a response of 120 MiB reaches the page whole', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ nav: 1, url: PAGE, script: `
        fetch('https://korvel.localhost/big.bin').then((r) => r.arrayBuffer()).then((b) => {
          const bytes = new Uint8Array(b);
          let sum = 0;
          for (let i = 0; i < bytes.length; i += 4096) sum = (sum + bytes[i]) % 65521;
          ${post("{ length: bytes.length, sum, last: bytes[bytes.length - 1] }")};
        }, (e) => ${post('String(e)')});` });
      const size = 120 * 1024 * 1024;
      const bytes = Buffer.alloc(size);
      for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) % 251;
      bytes[size - 1] = 7;
      let sum = 0;
      for (let i = 0; i < size; i += 4096) sum = (sum + bytes[i]) % 65521;
      const line = await rt.waitFor(is({ t: 'resource', method: 'GET' }), 'the request for big.bin', 0, 30000);
      rt.send({ t: 'resourceResponse', view: 1, id: line.id, status: 200, reason: 'OK',
        headers: [['access-control-allow-origin', '*'], ['content-type', 'application/octet-stream']],
        body: bytes.toString('base64') }, 'body');
      await rt.waitFor((l) => l.t === 'message' && l.view === 1 && sameJson(l.json, JSON.stringify({ length: size, sum, last: 7 })),
        'the page\'s count of the response', 0, 60000);
    }));
});

describe('what a page sees', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/javascript/webview
  // "window.chrome.webview is the class to access the WebView2 ... APIs"
  // (postMessage, addEventListener, removeEventListener); the WebView2 page
  // object model has no window.ipc. Frames post with chrome.webview too:
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2frame2#add_webmessagereceived
  test('window.chrome.webview with postMessage, addEventListener and removeEventListener, and no window.ipc', () =>
    withRuntime(async (rt) => {
      const probe = post(`{
        webview: typeof window.chrome === 'object' && typeof window.chrome.webview === 'object',
        postMessage: typeof window.chrome.webview.postMessage,
        addEventListener: typeof window.chrome.webview.addEventListener,
        removeEventListener: typeof window.chrome.webview.removeEventListener,
        ipc: 'ipc' in window,
      }`);
      await rt.navigate({
        nav: 1,
        url: TOP,
        script: probe,
        frames: [{ url: SAME_ORIGIN_FRAME, script: probe }, { url: OTHER_ORIGIN_FRAME, script: probe }],
      });
      const expected = {
        webview: true, postMessage: 'function', addEventListener: 'function', removeEventListener: 'function', ipc: false,
      };
      for (const source of [TOP, SAME_ORIGIN_FRAME, OTHER_ORIGIN_FRAME]) {
        const line = await rt.waitFor(is({ t: 'message', view: 1, source }), `the globals seen by ${source}`);
        assert.deepEqual(valueOf(line), expected, source);
      }
    }));

  // The HTML standard's cross-origin rules for windows, as summarized at
  // https://developer.mozilla.org/docs/Web/Security/Same-origin_policy#cross-origin_script_api_access
  // ("When two documents do not have the same origin, these references provide
  // very limited access to Window and Location objects"); reading anything else
  // of a cross-origin window throws a "SecurityError" DOMException.
  test('an iframe reads the top window when it has the same origin, and gets a SecurityError when it does not', () =>
    withRuntime(async (rt) => {
      const reader = post(`(() => {
        try { return { value: window.top.secret }; } catch (e) { return { error: e && e.name }; }
      })()`);
      await rt.navigate({
        nav: 1,
        url: TOP,
        scripts: ["if (window === window.top) window.secret = 'top secret';"],
        frames: [{ url: SAME_ORIGIN_FRAME, script: reader }, { url: OTHER_ORIGIN_FRAME, script: reader }],
      });
      await rt.message({ value: 'top secret' }, { source: SAME_ORIGIN_FRAME });
      await rt.message({ error: 'SecurityError' }, { source: OTHER_ORIGIN_FRAME });
    }));
});

describe('what a page asks of its view', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_navigationstarting
  // "NavigationStarting runs when the WebView main frame is requesting
  // permission to navigate to a different URI"; a relative address is
  // resolved against the document's address.
  test('setting location.href asks to navigate to the resolved address', () =>
    withRuntime(async (rt) => {
      rt.send({
        t: 'navigate', view: 1, nav: 1, url: 'https://app.example/dir/index.html', scripts: [],
        page: { script: "location.href = 'next.html?from=index';", frames: [] },
      });
      await rt.waitFor(is({ t: 'navigate', view: 1, url: 'https://app.example/dir/next.html?from=index' }),
        'a navigation request to https://app.example/dir/next.html?from=index');
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_windowcloserequested
  // "WindowCloseRequested triggers when content inside the WebView requested to
  // close the window, such as after window.close is run."
  test('window.close() in the top document asks to close the window', () =>
    withRuntime(async (rt) => {
      rt.send({ t: 'navigate', view: 1, nav: 1, url: TOP, scripts: [], page: { script: 'window.close();', frames: [] } });
      await rt.waitFor(is({ t: 'windowClose', view: 1 }), 'a window close request');
    }));
});

describe('views', () => {
  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript
  // ExecuteScript runs "in the current top-level document rendered in the
  // WebView": each WebView has its own documents.
  test('each view has its own documents', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ view: 1, nav: 1, url: TOP, script: "var mark = 'one';" });
      await rt.navigate({ view: 2, nav: 1, url: TOP, script: "var mark = 'two';" });
      assert.equal(await rt.execute('mark', 1), '"one"');
      assert.equal(await rt.execute('mark', 2), '"two"');
    }));

  // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller#close
  // "Closes the WebView and cleans up the underlying browser instance."
  // "After running Close, all methods fail and event handlers stop running."
  test('after its controller closes, a view\'s documents post nothing more', () =>
    withRuntime(async (rt) => {
      await rt.navigate({ view: 1, nav: 1, url: TOP, script: `setInterval(() => ${post("'tick'")}, 1);` });
      await rt.message('tick', {}, 1);
      rt.send({ t: 'close', view: 1 });
      await rt.navigate({
        view: 2,
        nav: 1,
        url: SECOND,
        script: `setTimeout(() => ${post("'mark'")}, 20); setTimeout(() => ${post("'settled'")}, 80);`,
      });
      const mark = await rt.message('mark', {}, 2);
      const settled = await rt.message('settled', {}, 2);
      assert.deepEqual(rt.messages({ view: 1 }, mark, settled), [], 'messages of the closed view');
    }));
});
