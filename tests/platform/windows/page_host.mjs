#!/usr/bin/env node
// The pages of the fake WebView2 runtime, run in a real JavaScript engine.
//
// The fake runtime of the Windows tests (fake_webview2.*) lives in the test
// program under Wine; the documents it shows live here, one V8 context of
// Node's vm module per document. Their globals are what WebView2 gives a page
// and what the pages need of a browser, nothing of the shell's:
// window.chrome.webview (postMessage, addEventListener, removeEventListener),
// no window.ipc. The shell's own scripts, the document scripts it adds, the
// reply and event scripts it executes, are run as the engine runs them:
//  - document scripts in the order they were added, in every frame, after the
//    global object exists and before the document's own scripts
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated);
//  - ExecuteScript in the current top-level document; its result is the JSON
//    text of the value, "null" for undefined, a value JSON cannot hold or an
//    unhandled exception
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript);
//  - chrome.webview.postMessage(value) posts the value's JSON text to the
//    host; the top-level document's messages raise the view's
//    WebMessageReceived with the document's address as their source, an
//    iframe's raise its frame object's event instead
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_webmessagereceived,
//    https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2frame2#add_webmessagereceived);
//  - PostWebMessageAsJson/AsString raise a "message" event on the top-level
//    document's chrome.webview, whose data is the parsed value or the string
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasjson).
// A cross-origin frame sees the top-level window only as a window of another
// origin: reading anything of it but the few cross-origin properties throws.
//
// Usage: node page_host.mjs PROGRAM [ARGS...]
//   Listens on 127.0.0.1 at a port the system picks, runs PROGRAM with
//   KORVEL_PAGE_HOST=127.0.0.1:PORT, and exits with its status.
//
// Wire: lines of JSON, UTF-8, both ways; one connection per fake runtime.
//   runtime -> host
//     {t:"navigate", view, nav, url, scripts:[text], page:{script, frames:[{url, script}]}|null}
//     {t:"execute", view, id, script}
//     {t:"post", view, json} | {t:"post", view, string}
//     {t:"close", view}                       the view's controller closed
//   host -> runtime
//     {t:"message", view, nav, top, source, json, isString?}  isString: a string was posted
//         (the string is the JSON text's value)
//     {t:"executed", view, id, json}
//     {t:"loaded", view, nav}                 the document and its frames have run their scripts
//     {t:"navigate", view, url}               the page asked to go to url
//     {t:"windowClose", view}                 the page called window.close()
//     {t:"console", view, nav, frame, level, text}
//   either way, before a line whose text field is long: that text in pieces
//     {t:"piece", text} ...                   then the line, with long: "FIELD"
//   (page_host_link.mjs: what the pieces are and why)
import net from 'node:net';
import vm from 'node:vm';
import { spawn } from 'node:child_process';
import { webcrypto } from 'node:crypto';
import { LinkReader, textOf, writeLine } from './page_host_link.mjs';

const USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91';

// What a page's console and uncaught errors print: the engine shows them in
// its developer tools; here they go to the test.
function describe(value) {
  if (typeof value === 'string') return value;
  // An error of any realm: its message and the page's own frames, without
  // this host's or Node's.
  if (value && typeof value.stack === 'string') {
    return value.stack.split('\n').filter((line) => !/\((node:|file:)|^\s+at (node:|file:)/.test(line)).join('\n');
  }
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

// The engine's part of every document, run inside its context so that its
// objects belong to the page's own realm. `host` is the document's link to
// the runtime and stays out of the page's reach.
const PRELUDE = `(function (host) {
  'use strict';
  const g = globalThis;
  const define = (object, name, value) =>
    Object.defineProperty(object, name, { value, writable: true, configurable: true, enumerable: false });
  // The DOM Standard's EventTarget, as much of it as pages use: listeners by type, each once, in the order
  // added, the "once" option, and a listener's error reported, not thrown.
  const listenersOf = new WeakMap();
  class EventTarget {
    addEventListener(type, listener, options) {
      if (typeof listener !== 'function' && !(listener && typeof listener.handleEvent === 'function')) return;
      const all = listenersOf.get(this) || new Map();
      listenersOf.set(this, all);
      const list = all.get(String(type)) || [];
      if (list.some((entry) => entry.listener === listener)) return;
      list.push({ listener, once: !!(options && typeof options === 'object' && options.once) });
      all.set(String(type), list);
    }
    removeEventListener(type, listener) {
      const list = listenersOf.get(this)?.get(String(type));
      if (!list) return;
      const at = list.findIndex((entry) => entry.listener === listener);
      if (at >= 0) list.splice(at, 1);
    }
    dispatchEvent(event) {
      const list = listenersOf.get(this)?.get(event.type) || [];
      for (const entry of list.slice()) {
        if (!list.includes(entry)) continue;  // removed by an earlier listener
        if (entry.once) this.removeEventListener(event.type, entry.listener);
        try {
          if (typeof entry.listener === 'function') entry.listener.call(this, event);
          else entry.listener.handleEvent(event);
        } catch (e) {
          host.uncaught(e);
        }
      }
      return !event.defaultPrevented;
    }
  }
  define(g, 'EventTarget', EventTarget);
  // The window is no instance of a page class: its methods are its own, and
  // work called bare too (addEventListener(...) is window's).
  function eventTarget(object) {
    for (const name of ['addEventListener', 'removeEventListener', 'dispatchEvent'])
      define(object, name, (...args) => EventTarget.prototype[name].apply(object, args));
    return object;
  }
  class Event {
    constructor(type, init) {
      this.type = String(type);
      this.bubbles = !!(init && init.bubbles);
      this.cancelable = !!(init && init.cancelable);
      this.defaultPrevented = false;
    }
    preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
    stopPropagation() {}
  }
  class MessageEvent extends Event {
    constructor(type, init) { super(type, init); this.data = init ? init.data : undefined; this.source = init ? init.source : null; }
  }
  define(g, 'Event', Event);
  define(g, 'MessageEvent', MessageEvent);
  eventTarget(g);

  class WebView extends EventTarget {}
  const webview = new WebView();
  define(webview, 'postMessage', function (message) {
    if (arguments.length === 0)
      throw new TypeError("Failed to execute 'postMessage': 1 argument required, but only 0 present.");
    let json = JSON.stringify(message);
    if (json === undefined) json = 'null';
    host.post(json, typeof message === 'string');
  });
  define(g, 'chrome', { webview });
  host.deliver((data) => webview.dispatchEvent(new MessageEvent('message', { data, source: webview })));

  const document = Object.assign(new EventTarget(), { readyState: 'loading', title: '', body: null, documentElement: null });
  define(document, 'querySelector', () => null);
  define(document, 'querySelectorAll', () => []);
  define(document, 'getElementById', () => null);
  define(g, 'document', document);
  host.onReady((state) => {
    document.readyState = state;
    if (state === 'interactive') document.dispatchEvent(new Event('DOMContentLoaded'));
    if (state === 'complete') g.dispatchEvent(new Event('load'));
  });

  const location = {};
  const url = () => new URL(host.url());
  for (const part of ['origin', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'])
    Object.defineProperty(location, part, { get: () => url()[part], enumerable: true });
  Object.defineProperty(location, 'href', {
    get: () => host.url(), set: (to) => host.navigate(String(to)), enumerable: true,
  });
  define(location, 'assign', (to) => host.navigate(String(to)));
  define(location, 'replace', (to) => host.navigate(String(to)));
  define(location, 'reload', () => host.navigate(host.url()));
  define(location, 'toString', () => host.url());
  define(g, 'location', location);

  define(g, 'navigator', Object.freeze({
    userAgent: host.userAgent, appVersion: host.userAgent.slice('Mozilla/'.length),
    platform: 'Win32', language: 'en-US', languages: Object.freeze(['en-US']), onLine: true,
  }));
  const consoleObject = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug'])
    define(consoleObject, level, (...args) => host.console(level, args));
  define(g, 'console', consoleObject);
  define(g, 'setTimeout', (fn, ms, ...args) => host.timer(false, fn, ms, args));
  define(g, 'setInterval', (fn, ms, ...args) => host.timer(true, fn, ms, args));
  define(g, 'clearTimeout', (id) => host.clearTimer(id));
  define(g, 'clearInterval', (id) => host.clearTimer(id));
  define(g, 'queueMicrotask', (fn) => { Promise.resolve().then(fn).catch((e) => host.uncaught(e)); });
  define(g, 'close', () => host.close());
  for (const name of ['alert', 'confirm', 'prompt', 'print'])
    define(g, name, (...args) => { host.console('dialog', [name, ...args]); return name === 'confirm' ? false : undefined; });
})`;

// Browser objects the pages use that the engine's realm has no form of.
function platformGlobals() {
  return {
    crypto: webcrypto,
    TextEncoder,
    TextDecoder,
    URL,
    URLSearchParams,
    atob,
    btoa,
    structuredClone,
    DOMException,
    AbortController,
  };
}

// What a cross-origin frame may touch of another window (the HTML standard's
// cross-origin properties); everything else throws as the browser does.
const CROSS_ORIGIN = new Set(['window', 'self', 'location', 'close', 'closed', 'focus', 'blur', 'frames', 'length',
  'top', 'opener', 'parent', 'postMessage', 'then', Symbol.toStringTag]);
function crossOriginView(origin, other) {
  return new Proxy(Object.create(null), {
    get(_, key) {
      if (key === 'top' || key === 'parent' || key === 'window' || key === 'self' || key === 'frames') return other.view(origin);
      if (key === 'postMessage') return () => {};
      if (key === 'closed') return false;
      if (key === 'then' || key === Symbol.toStringTag) return undefined;
      if (CROSS_ORIGIN.has(key)) return undefined;
      throw new DOMException(`Blocked a frame with origin "${origin}" from accessing a cross-origin frame.`, 'SecurityError');
    },
    set() {
      throw new DOMException(`Blocked a frame with origin "${origin}" from accessing a cross-origin frame.`, 'SecurityError');
    },
    has: () => false,
    ownKeys: () => [],
    getOwnPropertyDescriptor() {
      throw new DOMException(`Blocked a frame with origin "${origin}" from accessing a cross-origin frame.`, 'SecurityError');
    },
  });
}

// One document: its context, its timers, its link to the runtime.
class PageDocument {
  constructor(view, nav, url, { top = null } = {}) {
    this.view = view;
    this.nav = nav;
    this.url = url;
    this.top = top;
    this.timers = new Set();
    this.ended = false;
    this.deliver = null;
    this.ready = null;
    liveDocuments.add(this);
    const sandbox = platformGlobals();
    this.context = vm.createContext(sandbox, { name: url });
    this.global = vm.runInContext('globalThis', this.context);
    const origin = safeOrigin(url);
    vm.runInContext(PRELUDE, this.context)(this.hostLink());
    for (const name of ['window', 'self', 'frames'])
      Object.defineProperty(this.global, name, { value: this.global, enumerable: true });
    let topWindow = this.global;
    if (top) {
      topWindow = safeOrigin(top.url) === origin ? top.global : crossOriginView(origin, {
        view: () => topWindow,
      });
    }
    Object.defineProperty(this.global, 'top', { value: topWindow, enumerable: true });
    Object.defineProperty(this.global, 'parent', { value: topWindow, enumerable: true });
  }

  hostLink() {
    const doc = this;
    return {
      userAgent: USER_AGENT,
      url: () => doc.url,
      post(json, isString) {
        if (doc.ended) return;
        const message = { t: 'message', view: doc.view.index, nav: doc.nav, top: !doc.top, source: doc.url, json };
        if (isString) message.isString = true;
        doc.view.send(message, 'json');
      },
      deliver(fn) { doc.deliver = fn; },
      onReady(fn) { doc.ready = fn; },
      navigate(to) {
        if (doc.ended) return;
        let target;
        try {
          target = new URL(to, doc.url).href;
        } catch {
          throw new DOMException(`Failed to set the 'href' property: '${to}' is not a valid URL.`, 'SyntaxError');
        }
        // A frame's own navigations stay in the frame: not played here.
        if (!doc.top) doc.view.send({ t: 'navigate', view: doc.view.index, url: target });
      },
      close() {
        if (!doc.ended && !doc.top) doc.view.send({ t: 'windowClose', view: doc.view.index });
      },
      console(level, args) { doc.report(level, args.map(describe).join(' ')); },
      uncaught(error) { doc.report('error', 'Uncaught ' + describe(error)); },
      timer(repeat, fn, ms, args) {
        if (doc.ended || typeof fn !== 'function') return 0;
        const delay = Math.max(0, Number(ms) || 0);
        const run = () => {
          if (!repeat) doc.timers.delete(handle);
          if (doc.ended) return;
          try {
            fn(...args);
          } catch (e) {
            doc.report('error', 'Uncaught ' + describe(e));
          }
        };
        const handle = repeat ? setInterval(run, delay) : setTimeout(run, delay);
        doc.timers.add(handle);
        return Number(handle[Symbol.toPrimitive]());
      },
      clearTimer(id) {
        for (const handle of doc.timers) {
          if (Number(handle[Symbol.toPrimitive]()) === Number(id)) {
            clearTimeout(handle);
            doc.timers.delete(handle);
          }
        }
      },
    };
  }

  report(level, text) {
    if (this.ended) return;
    this.view.send({ t: 'console', view: this.view.index, nav: this.nav, frame: this.url, level, text });
  }

  // A script of the document's: its errors are the page's, reported, and
  // the next script runs regardless.
  run(source, name) {
    try {
      return { value: vm.runInContext(source, this.context, { filename: name }) };
    } catch (error) {
      this.report('error', 'Uncaught ' + describe(error));
      return { error };
    }
  }

  setReady(state) {
    if (this.ready && !this.ended) this.ready(state);
  }

  end() {
    this.ended = true;
    liveDocuments.delete(this);
    for (const handle of this.timers) clearTimeout(handle);
    this.timers.clear();
  }
}

// A text field of a line, whole; undefined (and the page's error) when it
// cannot be one string.
function joined(doc, text) {
  try {
    return textOf(text);
  } catch (e) {
    doc.report('error', 'Uncaught ' + describe(e));
    return undefined;
  }
}

function safeOrigin(url) {
  try {
    return new URL(url).origin;
  } catch {
    return 'null';
  }
}

// One web view of a runtime: its current top-level document and frames.
class PageView {
  constructor(runtime, index) {
    this.runtime = runtime;
    this.index = index;
    this.documents = [];
    this.current = null;
  }

  send(message, long) { this.runtime.send(message, long); }

  // The document a new view shows before its first navigation.
  top() {
    if (!this.current) this.current = this.open(0, 'about:blank', [], null);
    return this.current;
  }

  open(nav, url, scripts, top) {
    const doc = new PageDocument(this, nav, url, { top });
    this.documents.push(doc);
    scripts.forEach((script, i) => doc.run(script, `document-script-${i + 1}.js`));
    return doc;
  }

  navigate({ nav, url, scripts, page }) {
    this.endDocuments();
    const top = this.open(nav, url, scripts, null);
    this.current = top;
    if (page?.script) top.run(page.script, url);
    top.setReady('interactive');
    for (const frame of page?.frames ?? []) {
      const doc = this.open(nav, frame.url, scripts, top);
      if (frame.script) doc.run(frame.script, frame.url);
      doc.setReady('interactive');
      doc.setReady('complete');
    }
    top.setReady('complete');
    this.send({ t: 'loaded', view: this.index, nav });
  }

  // A script or a posted text that came in pieces is joined here, in the
  // engine: past V8's longest string the join's RangeError is the page's.
  execute({ id, script }) {
    let json = 'null';
    const doc = this.top();
    const source = joined(doc, script);
    const { value, error } = source === undefined ? { error: true } : doc.run(source, 'executed-script.js');
    if (!error) {
      try {
        json = JSON.stringify(value) ?? 'null';
      } catch {
        json = 'null';
      }
    }
    this.send({ t: 'executed', view: this.index, id, json }, 'json');
  }

  post(message) {
    const doc = this.top();
    const text = joined(doc, 'string' in message ? message.string : message.json);
    if (text === undefined) return;
    let data;
    try {
      data = 'string' in message ? text : JSON.parse(text);
    } catch (e) {
      doc.report('error', 'Uncaught ' + describe(e));
      return;
    }
    setImmediate(() => {
      if (!doc.ended && doc.deliver) doc.deliver(data);
    });
  }

  endDocuments() {
    for (const doc of this.documents) doc.end();
    this.documents = [];
    this.current = null;
  }
}

// One connection: one fake runtime and its views.
class PageRuntime {
  constructor(socket) {
    this.socket = socket;
    this.views = new Map();
    const reader = new LinkReader((message) => this.receive(message), (buffer) =>
      process.stderr.write(`page host: not JSON from the runtime: ${buffer.subarray(0, 200).toString('utf8')}\n`));
    socket.on('data', (chunk) => reader.feed(chunk));
    const finish = () => {
      for (const view of this.views.values()) view.endDocuments();
      this.views.clear();
    };
    socket.on('close', finish);
    socket.on('error', finish);
  }

  view(index) {
    if (!this.views.has(index)) this.views.set(index, new PageView(this, index));
    return this.views.get(index);
  }

  // `long` names a text field that may go in pieces.
  send(message, long) { writeLine(this.socket, message, long); }

  receive(message) {
    const view = this.view(message.view ?? 0);
    switch (message.t) {
      case 'navigate': return view.navigate(message);
      case 'execute': return view.execute(message);
      case 'post': return view.post(message);
      case 'close': return view.endDocuments();
      default: process.stderr.write(`page host: unknown message ${message.t}\n`);
    }
  }
}

// A rejection no page handled: the engine logs it in the console of the
// document whose promise it was (known by the promise's realm); it must not
// end the host.
const liveDocuments = new Set();
process.on('unhandledRejection', (reason, promise) => {
  for (const doc of liveDocuments) {
    if (!doc.ended && promise instanceof doc.global.Promise) {
      doc.report('error', `Uncaught (in promise) ${describe(reason)}`);
      return;
    }
  }
  process.stderr.write(`page host: Uncaught (in promise) ${describe(reason)}\n`);
});

const [program, ...args] = process.argv.slice(2);
if (!program) {
  process.stderr.write('usage: node page_host.mjs PROGRAM [ARGS...]\n');
  process.exit(2);
}
const server = net.createServer((socket) => new PageRuntime(socket));
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const child = spawn(program, args, {
    stdio: 'inherit',
    env: { ...process.env, KORVEL_PAGE_HOST: `127.0.0.1:${port}` },
  });
  child.on('error', (e) => {
    process.stderr.write(`page host: cannot run ${program}: ${e.message}\n`);
    process.exit(2);
  });
  child.on('exit', (code, signal) => {
    server.close();
    process.exit(signal ? 1 : code ?? 1);
  });
});
