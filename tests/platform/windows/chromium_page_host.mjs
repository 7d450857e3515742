#!/usr/bin/env node
// The pages of the fake WebView2 runtime, run in headless Chromium.
//
// The same part as page_host.mjs (whose Node `vm` documents stay for the
// tests that want speed and no DOM), played by a real page engine of
// WebView2's own family: Blink and V8 with a DOM, real frames and origins,
// the network, navigation errors and V8's limits. One browser serves every
// fake runtime of the program this host starts; each web view is one page
// target, driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: commands on descriptor 3, replies and events on
// descriptor 4, each message one JSON text ended by a NUL byte).
//
// What the fake receives and what WebView2 raises, as the engine does it:
//  - document scripts run in the order added, in every frame (cross-origin
//    ones too, through auto-attached sessions), before the document's own
//    scripts
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated);
//  - Navigate goes to the address; a page the test serves there is given as
//    that address's response (its frames likewise), any other address goes to
//    the network (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#navigate);
//  - NavigateToString shows the given HTML in a document whose origin is
//    about:blank, written into it after its document scripts ran
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#navigatetostring);
//  - ExecuteScript runs in the current top-level document; its result is the
//    JSON text of the value, "null" for undefined or a throw
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript);
//  - chrome.webview.postMessage from the top-level document raises
//    WebMessageReceived with the document's address as its source; from an
//    iframe, the frame's own event
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_webmessagereceived,
//    https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2frame2#add_webmessagereceived);
//  - PostWebMessageAsJson/AsString raise a "message" event on the top-level
//    document's chrome.webview with the parsed value or the string
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#postwebmessageasjson);
//  - a navigation the page starts itself (a link, location) is first offered
//    to the runtime, which may go on with it or cancel it, as
//    NavigationStarting's Cancel does
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationstartingeventargs#put_cancel);
//  - the end of a top-level load raises NavigationCompleted, with the
//    engine's error for a failed one (its WebErrorStatus is the runtime's
//    mapping) and the response's HTTP status
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationcompletedeventargs2#get_httpstatuscode);
//  - requests for the private origin (https://korvel.localhost/*) from any
//    frame or dedicated worker go to the runtime as WebResourceRequested, with
//    their source kind, method, headers and body, and are answered with its
//    response (one too long for a protocol command is served from the host's
//    own loopback server, where the request goes unseen by the page) or go on
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_webresourcerequested,
//    https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_web_resource_request_source_kinds);
//  - window.close() in the top-level document raises WindowCloseRequested
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_windowcloserequested);
//  - a download the engine starts is reported (DownloadStarting,
//    https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_4#add_downloadstarting)
//    and cancelled here: the fake keeps no files;
//  - the end of a page's renderer, or of the browser, is ProcessFailed
//    (https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_processfailed).
//
// Usage: node chromium_page_host.mjs PROGRAM [ARGS...]
//   Starts the browser, listens on 127.0.0.1, runs PROGRAM with
//   KORVEL_PAGE_HOST=127.0.0.1:PORT, and exits with its status; the browser
//   ends then, by its process id, or when its pipe closes. SIGTERM ends the
//   program's standard input (see below). KORVEL_CHROMIUM
//   names the browser (default /usr/lib/chromium/chromium); the names of
//   KORVEL_CHROMIUM_SITES (comma-separated, default "*.test") resolve to
//   127.0.0.1, every other name to nothing.
//
// Wire: the lines of page_host.mjs, and these:
//   runtime -> host
//     {t:"navigate", ..., page:null, html}   NavigateToString's HTML (url about:blank)
//     {t:"resourceResponse", view, id, status, reason, headers:[[name, value]], body}  body: base64
//     {t:"resourceContinue", view, id}        no response: the request goes on
//   host -> runtime
//     {t:"loaded", view, nav, error?, httpStatus?}  error: the engine's text ("net::ERR_CONNECTION_REFUSED")
//     {t:"resource", view, id, url, method, source, context, headers, body?}
//         source: "document" | "crossOriginFrame" | "dedicatedWorker"; context: the engine's resource type
//     {t:"download", view, url, name, frame}  name: the file name the engine suggests;
//         frame: started by a frame's navigation, not the top-level document's
//     {t:"processFailed", view, kind}         kind: "renderExited" | "browserExited"
import net from 'node:net';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { LinkReader, LongText, piecesOf, textOf, writeLine } from './page_host_link.mjs';

const PRIVATE_ORIGIN = 'https://korvel.localhost/';
// WebView2's user agent names Windows and Edge; pages (and the shell's own
// scripts) read the system from it.
const USER_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91';
const BINDING = '__korvelEnginePost';
// One protocol message must stay under the pipe's 100 MiB: a text longer
// than this many UTF-16 units (up to 6 bytes each as JSON text) crosses the
// pipe in pieces, both ways: scripts, their results, posts either way.
const PIPE_PIECE = 8 * 1024 * 1024;
const PIPE_IN_FLIGHT = 48 * 1024 * 1024;
// The longest response body (base64) fulfilled through the pipe.
const FULFILL_MOST = 32 * 1024 * 1024;

// KORVEL_PAGE_HOST_TRACE=FILE: when each message of the line and each step
// of a long one happened, appended to FILE (ms since the host started), to
// see where a message's time goes.
const traceFile = process.env.KORVEL_PAGE_HOST_TRACE ? fs.openSync(process.env.KORVEL_PAGE_HOST_TRACE, 'a') : null;
const TRACE = traceFile === null ? null : (what) =>
  fs.writeSync(traceFile, `${performance.now().toFixed(1)} ms ${what}\n`);

// --- The browser ---------------------------------------------------------------

class Browser {
  constructor() {
    this.nextId = 1;
    this.waiting = new Map();
    this.sessions = new Map();   // sessionId -> handler(method, params)
    this.onEnd = [];
    this.ended = false;
    this.queued = [];    // commands not yet written: {text, bytes}
    this.inFlight = 0;   // bytes of the commands written and not yet answered
  }

  start() {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-chromium-'));
    const sites = (process.env.KORVEL_CHROMIUM_SITES || '*.test').split(',').filter(Boolean);
    const rules = [...sites.map((s) => `MAP ${s} 127.0.0.1`), 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1', 'EXCLUDE localhost'];
    const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-auto-reload', '--disable-extensions',
      '--disable-default-apps',
      // The engine the fake runtime reports (120) checked no local network
      // access: a page may reach a loopback server without the user's leave.
      '--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessRespectPreflightResults,BlockInsecurePrivateNetworkRequests', '--mute-audio', `--user-data-dir=${this.profile}`, '--remote-debugging-pipe',
      `--host-resolver-rules=${rules.join(', ')}`, 'about:blank'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const binary = process.env.KORVEL_CHROMIUM || '/usr/lib/chromium/chromium';
    this.proc = spawn(binary, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.proc.stderr.on('data', (d) => {
      if (process.env.KORVEL_CHROMIUM_LOG) process.stderr.write(d);
    });
    this.input = this.proc.stdio[3];
    this.output = this.proc.stdio[4];
    this.input.on('error', () => this.end('its pipe closed'));
    let chunks = [];
    this.output.on('data', (chunk) => {
      let at;
      while ((at = chunk.indexOf(0)) >= 0) {
        chunks.push(chunk.subarray(0, at));
        const bytes = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks);
        chunks = [];
        chunk = chunk.subarray(at + 1);
        let message;
        try {
          message = JSON.parse(bytes.toString('utf8'));
        } catch (e) {
          this.unreadable(bytes, e);
          continue;
        }
        this.receive(message);
      }
      if (chunk.length) chunks.push(chunk);
    });
    this.output.on('close', () => this.end('its pipe closed'));
    this.proc.on('exit', () => this.end('it ended'));
    this.proc.on('error', (e) => this.end(`it did not start: ${e.message}`));
  }

  // The browser ends by its process id: when this host ends, when its pipe
  // closes (a message over the pipe's bound leaves it running without control).
  end(why) {
    if (this.ended) return;
    this.ended = true;
    try { process.kill(this.proc.pid, 'SIGKILL'); } catch {}
    for (const [, { reject }] of this.waiting) reject(new Error(`the browser is gone: ${why}`));
    this.waiting.clear();
    for (const fn of this.onEnd) fn(why);
  }

  // The browser's profile folder, once nothing of the browser writes there:
  // its helper processes may outlive it by a moment, so a removal that meets
  // a new file tries again.
  async removeProfile() {
    for (let attempt = 0; ; attempt++) {
      try {
        fs.rmSync(this.profile, { recursive: true, force: true });
        return;
      } catch (e) {
        if (attempt === 20) {
          process.stderr.write(`chromium page host: ${this.profile} stays: ${e.message}\n`);
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  }

  // Asks the browser to close (it removes its own temporary files then), and
  // ends it by its process id if it has not within two seconds.
  async close() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      const gone = new Promise((resolve) => this.proc.once('exit', resolve));
      if (!this.ended) this.send('Browser.close').catch(() => {});
      const closed = await Promise.race([gone.then(() => true), new Promise((resolve) => setTimeout(resolve, 2000))]);
      this.end('it was closed');
      if (!closed) await gone;
    }
    this.end('it was closed');
    await this.removeProfile();
  }

  // The browser reads commands into a buffer of the pipe's 100 MiB and
  // closes the pipe when what it has not yet handled passes it, so commands
  // go out while those still unanswered hold less than PIPE_IN_FLIGHT bytes
  // (or none is unanswered), the rest waiting in order.
  send(method, params = {}, sessionId) {
    if (this.ended) return Promise.reject(new Error('the browser is gone'));
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    const text = JSON.stringify(message) + '\0';
    const bytes = text.length < 4096 ? text.length * 3 : Buffer.byteLength(text);
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method, bytes });
      this.queued.push({ text, bytes });
      this.flush();
    });
  }

  flush() {
    while (this.queued.length && (this.inFlight === 0 || this.inFlight + this.queued[0].bytes <= PIPE_IN_FLIGHT)) {
      const { text, bytes } = this.queued.shift();
      this.inFlight += bytes;
      this.input.write(text);
    }
  }

  // A message longer than Node's longest string (V8's, as the page's): a
  // reply to a command holding a page's value that long (its id comes
  // first) fails as V8 fails to make such a string; an event is dropped.
  unreadable(bytes, error) {
    const id = /^\{"id":(\d+)/.exec(bytes.subarray(0, 32).toString('latin1'))?.[1];
    const waiting = id !== undefined ? this.waiting.get(Number(id)) : undefined;
    if (!waiting) {
      process.stderr.write(`chromium page host: a message of ${bytes.length} bytes dropped: ${error.message}\n`);
      return;
    }
    this.waiting.delete(Number(id));
    this.inFlight -= waiting.bytes;
    this.flush();
    waiting.reject(Object.assign(new RangeError('Invalid string length'), { tooLong: true }));
  }

  receive(message) {
    if (message.id !== undefined) {
      const waiting = this.waiting.get(message.id);
      if (!waiting) return;
      this.waiting.delete(message.id);
      this.inFlight -= waiting.bytes;
      this.flush();
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    const handler = this.sessions.get(message.sessionId ?? '');
    if (handler) handler(message.method, message.params, message.sessionId);
  }
}

// --- The engine's part of every document -----------------------------------------

// Runs first in every frame: window.chrome.webview as WebView2 gives it, and
// window.close() as a close request of the top-level document. The binding
// the engine added is taken out of the page's reach.
const PRELUDE = `(() => {
  const post = globalThis.${BINDING};
  delete globalThis.${BINDING};
  if (typeof post !== 'function') return;
  const define = (object, name, value) =>
    Object.defineProperty(object, name, { value, writable: true, configurable: true, enumerable: false });
  class WebView extends EventTarget {}
  const webview = new WebView();
  // The engine's own functions, taken before any page script can replace them.
  const stringify = JSON.stringify;
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const unitAt = Function.prototype.call.bind(String.prototype.charCodeAt);
  // The value's JSON text (past V8's longest string, V8's RangeError is the
  // page's), in binding calls of at most ${PIPE_PIECE} units each, none
  // ending inside a surrogate pair: "P" and a piece, then the kind ("S" a
  // string was posted, "J" any other value) and the last piece.
  define(webview, 'postMessage', function postMessage(message) {
    if (arguments.length === 0)
      throw new TypeError("Failed to execute 'postMessage': 1 argument required, but only 0 present.");
    let json = stringify(message);
    if (json === undefined) json = 'null';
    let at = 0;
    while (json.length - at > ${PIPE_PIECE}) {
      let end = at + ${PIPE_PIECE};
      const unit = unitAt(json, end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end--;
      post('P' + slice(json, at, end));
      at = end;
    }
    post((typeof message === 'string' ? 'S' : 'J') + (at === 0 ? json : slice(json, at)));
  });
  const chrome = globalThis.chrome && typeof globalThis.chrome === 'object' ? globalThis.chrome : {};
  define(chrome, 'webview', webview);
  define(globalThis, 'chrome', chrome);
  // The event's source is chrome.webview itself, which MessageEvent's
  // constructor takes from no page: set on the event made.
  const deliver = (data) => {
    const event = new MessageEvent('message', { data });
    Object.defineProperty(event, 'source', { value: webview, enumerable: true, configurable: true });
    webview.dispatchEvent(event);
  };
  Object.defineProperty(globalThis, Symbol.for('korvel.engine.deliver'), { value: deliver });
  if (globalThis === globalThis.top) define(globalThis, 'close', function close() { post('C'); });
})();`;

function escapeHtmlScript(text) {
  return text.replace(/<\/(script)/gi, '<\\/$1');
}

function documentFor(script, frames = []) {
  return '<!doctype html><html><head><meta charset="utf-8"></head><body>' +
    (script ? `<script>${escapeHtmlScript(script)}</script>` : '') +
    frames.map((f) => `<iframe src="${f.url.replace(/"/g, '&quot;')}"></iframe>`).join('') + '</body></html>';
}

// The JSON text of a value the engine gave back as it is (no object): the
// same text JSON.stringify gives in the page, "null" for what it cannot
// encode (undefined, NaN, the infinities, a BigInt, a string too long).
function primitiveJson(remote) {
  if (remote.unserializableValue !== undefined) return remote.unserializableValue === '-0' ? '0' : 'null';
  try {
    return JSON.stringify(remote.value) ?? 'null';
  } catch {
    return 'null';
  }
}

function describeRemote(arg) {
  if (arg.type === 'string') return arg.value;
  if (arg.type === 'undefined') return 'undefined';
  if ('value' in arg) return JSON.stringify(arg.value);
  if (arg.unserializableValue) return arg.unserializableValue;
  return arg.description ?? String(arg.type);
}

// --- One web view: one page target and the sessions of its frames --------------

class PageView {
  constructor(runtime, index) {
    this.runtime = runtime;
    this.index = index;
    this.browser = runtime.browser;
    this.scripts = [];          // the document scripts of the current navigation
    this.nav = 0;               // the document shown's navigation
    this.pendingNav = 0;        // the navigation under way
    this.served = new Map();    // address -> HTML the test serves
    this.sessions = new Map();  // sessionId -> { kind, contexts: Map(contextId -> frameId), scriptIds }
    this.frames = new Map();    // frameId -> url
    this.expected = null;       // the address of the navigation the runtime asked for
    this.httpStatus = undefined;
    this.closed = false;
    this.queue = Promise.resolve();
    this.ready = this.open();
  }

  send(message, long) { this.runtime.send({ view: this.index, ...message }, long); }

  // Commands of one view run one after another, in the order received.
  later(fn) {
    this.queue = this.queue.then(() => this.ready).then(fn).catch((e) => {
      if (!this.closed) process.stderr.write(`chromium page host: view ${this.index}: ${e.message}\n`);
    });
  }

  async open() {
    const { targetId } = await this.browser.send('Target.createTarget', { url: 'about:blank' });
    this.targetId = targetId;
    const { sessionId } = await this.browser.send('Target.attachToTarget', { targetId, flatten: true });
    this.topSession = sessionId;
    await this.attach(sessionId, 'page');
  }

  // A page's or an iframe's session: the engine's domains, the binding, the
  // document scripts, requests paused for the runtime, and its own children
  // attached before they run.
  async attach(sessionId, kind) {
    // pieces: a context's posted text so far, while it comes in pieces
    const session = { kind, contexts: new Map(), scriptIds: [], pieces: new Map() };
    this.sessions.set(sessionId, session);
    this.browser.sessions.set(sessionId, (method, params) => this.event(sessionId, method, params));
    const send = (method, params) => this.browser.send(method, params, sessionId);
    if (kind === 'worker') {
      await send('Runtime.runIfWaitingForDebugger');
      return;
    }
    await Promise.all([
      send('Page.enable'),
      send('Runtime.enable'),
      send('Network.enable', { maxTotalBufferSize: 0, maxResourceBufferSize: 0 }),
      send('Runtime.addBinding', { name: BINDING }),
      send('Emulation.setUserAgentOverride', { userAgent: USER_AGENT, platform: 'Win32' }),
      send('Fetch.enable', { patterns: [{ urlPattern: '*', requestStage: 'Request' }] }),
      send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: true, flatten: true }),
    ]);
    if (kind === 'page') {
      await send('Page.setDownloadBehavior', { behavior: 'deny' }).catch(() => {});
      await send('Page.setLifecycleEventsEnabled', { enabled: false }).catch(() => {});
    }
    await this.addScripts(sessionId);
    if (kind === 'iframe') await send('Runtime.runIfWaitingForDebugger');
  }

  async addScripts(sessionId) {
    const session = this.sessions.get(sessionId);
    if (!session || session.kind === 'worker') return;
    const send = (method, params) => this.browser.send(method, params, sessionId);
    for (const identifier of session.scriptIds.splice(0))
      await send('Page.removeScriptToEvaluateOnNewDocument', { identifier }).catch(() => {});
    for (const source of [PRELUDE, ...this.scripts]) {
      const { identifier } = await send('Page.addScriptToEvaluateOnNewDocument', { source });
      session.scriptIds.push(identifier);
    }
  }

  event(sessionId, method, params) {
    const session = this.sessions.get(sessionId);
    if (!session || this.closed) return;
    switch (method) {
      case 'Target.attachedToTarget': {
        const { sessionId: child, targetInfo } = params;
        const kind = targetInfo.type === 'iframe' ? 'iframe' : targetInfo.type === 'worker' ? 'worker' : null;
        if (!kind) {
          this.browser.send('Runtime.runIfWaitingForDebugger', {}, child).catch(() => {});
          return;
        }
        this.attach(child, kind).catch(() => {});
        return;
      }
      case 'Target.detachedFromTarget':
        this.sessions.delete(params.sessionId);
        this.browser.sessions.delete(params.sessionId);
        return;
      case 'Runtime.executionContextCreated': {
        const { id, auxData } = params.context;
        if (auxData?.isDefault) session.contexts.set(id, auxData.frameId);
        if (auxData?.isDefault && auxData.frameId === this.targetId && sessionId === this.topSession &&
            this.nav === this.pendingNav) this.shown?.();
        return;
      }
      case 'Runtime.executionContextDestroyed':
        session.contexts.delete(params.executionContextId);
        session.pieces.delete(params.executionContextId);
        return;
      case 'Runtime.executionContextsCleared':
        session.contexts.clear();
        session.pieces.clear();
        return;
      case 'Page.frameNavigated': {
        const { frame } = params;
        this.frames.set(frame.id, frame.url + (frame.urlFragment ?? ''));
        if (frame.id === this.targetId) this.nav = this.pendingNav;
        return;
      }
      case 'Page.navigatedWithinDocument':
        this.frames.set(params.frameId, params.url);
        return;
      case 'Page.loadEventFired':
        if (sessionId === this.topSession && this.loading) {
          this.loading = false;
          const done = { t: 'loaded', nav: this.nav };
          if (this.failed) done.error = this.failed;
          else if (this.httpStatus !== undefined) done.httpStatus = this.httpStatus;
          if (this.html !== undefined) {
            const html = this.html;
            this.html = undefined;
            this.writeDocument(html).then(() => this.send(done));
            return;
          }
          this.send(done);
        }
        return;
      case 'Network.responseReceived':
        if (params.type === 'Document' && params.frameId === this.targetId) this.httpStatus = params.response.status;
        return;
      case 'Runtime.bindingCalled':
        if (params.name === BINDING) this.posted(sessionId, session, params);
        return;
      case 'Runtime.consoleAPICalled':
        this.console(session, params.executionContextId, params.type === 'warning' ? 'warn' : params.type,
          params.args.map(describeRemote).join(' '));
        return;
      case 'Runtime.exceptionThrown': {
        const d = params.exceptionDetails;
        const text = d.exception?.description ?? d.text;
        this.console(session, d.executionContextId, 'error', text.startsWith('Uncaught') ? text : `Uncaught ${text}`);
        return;
      }
      case 'Page.javascriptDialogOpening':
        this.send({ t: 'console', nav: this.nav, frame: params.url, level: 'dialog', text: `${params.type} ${params.message}` });
        this.browser.send('Page.handleJavaScriptDialog', { accept: false }, sessionId).catch(() => {});
        return;
      case 'Page.downloadWillBegin':
        // A frame's download is its navigation, which WebView2 announces as
        // the frame's (FrameNavigationStarting) before DownloadStarting.
        this.send({ t: 'download', url: params.url, name: params.suggestedFilename,
                    frame: params.frameId !== this.targetId });
        // The top-level navigation became a download: no new document comes,
        // the one shown stays, and what is asked next runs in it.
        if (params.frameId === this.targetId) this.shown?.();
        return;
      case 'Fetch.requestPaused':
        this.paused(sessionId, session, params);
        return;
      case 'Inspector.targetCrashed':
        if (sessionId === this.topSession) this.send({ t: 'processFailed', kind: 'renderExited' });
        return;
    }
  }

  frameOf(session, contextId) {
    return session.contexts.get(contextId);
  }

  console(session, contextId, level, text) {
    const frame = this.frames.get(this.frameOf(session, contextId)) ?? '';
    this.send({ t: 'console', nav: this.nav, frame, level, text });
  }

  posted(sessionId, session, { payload, executionContextId }) {
    const frameId = this.frameOf(session, executionContextId);
    const top = sessionId === this.topSession && frameId === this.targetId;
    // The engine's own error page is no document of the application's: the
    // shell's document scripts have no part in it and it posts nothing.
    if ((this.frames.get(frameId) ?? '').startsWith('chrome-error:')) return;
    const kind = payload[0];
    TRACE?.(`binding call ${kind} ${payload.length}`);
    if (kind === 'P') {
      const pieces = session.pieces.get(executionContextId) ?? [];
      pieces.push(payload.slice(1));
      session.pieces.set(executionContextId, pieces);
      return;
    }
    if (kind === 'C') {
      if (top) this.send({ t: 'windowClose' });
      return;
    }
    if (kind !== 'J' && kind !== 'S') return;
    const pieces = session.pieces.get(executionContextId) ?? [];
    session.pieces.delete(executionContextId);
    pieces.push(payload.slice(1));
    // A document's posts count until the next one commits (those of its
    // pagehide too): tagged with the runtime's latest navigation, which the
    // runtime takes as current.
    const message = { t: 'message', nav: this.pendingNav, top, source: this.frames.get(frameId) ?? '',
      json: pieces.length === 1 ? pieces[0] : new LongText(pieces) };
    if (kind === 'S') message.isString = true;
    this.send(message, 'json');
  }

  // A request of a frame or worker, paused before it leaves.
  paused(sessionId, session, params) {
    const { requestId, request, resourceType, frameId } = params;
    const send = (method, p) => this.browser.send(method, { requestId, ...p }, sessionId).catch(() => {});
    const url = request.url + (request.urlFragment ?? '');
    if (resourceType === 'Document' && frameId === this.targetId && sessionId === this.topSession) {
      // The top-level document: the runtime's own navigation goes on; one the
      // page started is offered to the runtime first, and stopped here.
      if (this.expected !== null && url === this.expected) {
        this.expected = null;
      } else {
        send('Fetch.failRequest', { errorReason: 'Aborted' });
        this.send({ t: 'navigate', url });
        return;
      }
    }
    const served = this.served.get(url);
    if (served !== undefined && request.method === 'GET') {
      send('Fetch.fulfillRequest', {
        responseCode: 200,
        responseHeaders: [{ name: 'content-type', value: 'text/html; charset=utf-8' }],
        body: Buffer.from(served).toString('base64'),
      });
      return;
    }
    if (url.startsWith(PRIVATE_ORIGIN)) {
      const id = this.runtime.resourceWaiting(send);
      // A cross-origin frame's requests pause on its own session; those of the
      // document, its same-origin frames and its dedicated workers on the page's.
      const source = session.kind === 'iframe' ? 'crossOriginFrame' : 'document';
      const out = { t: 'resource', id, url, method: request.method, source, context: resourceType,
        headers: Object.entries(request.headers) };
      this.requestBody(sessionId, params).then((body) => {
        if (body !== undefined) out.body = body.toString('base64');
        this.send(out, 'body');
      });
      return;
    }
    send('Fetch.continueRequest', {});
  }

  // A paused request's body, byte for byte: the entries' bytes (postData
  // is the body decoded as UTF-8, which loses what is not text); a body the
  // event leaves out is asked for. Undefined for a request without one.
  async requestBody(sessionId, { request, networkId }) {
    if (request.postDataEntries?.length)
      return Buffer.concat(request.postDataEntries.map((entry) => Buffer.from(entry.bytes ?? '', 'base64')));
    if (!request.hasPostData) return undefined;
    try {
      const { postData, base64Encoded } = await this.browser.send('Network.getRequestPostData',
        { requestId: networkId }, sessionId);
      return Buffer.from(postData, base64Encoded ? 'base64' : 'utf8');
    } catch {
      return request.postData !== undefined ? Buffer.from(request.postData) : Buffer.alloc(0);
    }
  }

  topContext() {
    const session = this.sessions.get(this.topSession);
    for (const [id, frameId] of session?.contexts ?? []) if (frameId === this.targetId) return id;
    return undefined;
  }

  evaluate(expression, extra = {}) {
    const contextId = this.topContext();
    const params = { expression, returnByValue: true, ...extra };
    if (contextId !== undefined) params.contextId = contextId;
    return this.browser.send('Runtime.evaluate', params, this.topSession);
  }

  async writeDocument(html) {
    await this.withText(html, 'function (s) { document.open(); document.write(s); document.close(); }');
  }

  // Calls `functionDeclaration` in the top-level document with `text` (a
  // string or a LongText) as its argument, the text crossing the pipe in
  // pieces joined in the page, where V8's string limit holds as for any page
  // (the join's RangeError is then the call's exception). Gives the call's
  // protocol reply ({result, exceptionDetails}).
  async withText(text, functionDeclaration, { returnByValue = true, extra = [] } = {}) {
    const pieces = (text instanceof LongText ? text.pieces : [text]).flatMap((p) => piecesOf(p, PIPE_PIECE));
    const call = (params) => this.browser.send('Runtime.callFunctionOn', params, this.topSession);
    const args = [...extra.map((value) => ({ value }))];
    if (pieces.length <= 1 && this.topContext() !== undefined) {
      return call({ functionDeclaration, arguments: [{ value: pieces[0] ?? '' }, ...args], returnByValue,
        executionContextId: this.topContext() });
    }
    const { result: holder } = await this.evaluate('({ parts: [] })', { returnByValue: false });
    try {
      // One after another on the session, without waiting for each reply.
      // Each piece a string literal of the function's, which the engine
      // takes in faster than the same text as an argument (707 against 850
      // ms for 60 MB).
      await Promise.all(pieces.map((piece) => call({
        objectId: holder.objectId, functionDeclaration: `function () { this.parts.push(${JSON.stringify(piece)}); }`,
      })));
      TRACE?.(`${pieces.length} pieces in the page`);
      return await call({
        objectId: holder.objectId, returnByValue,
        functionDeclaration: `function (...rest) { const s = this.parts.join(''); this.parts = null; ` +
          `return (${functionDeclaration}).call(globalThis, s, ...rest); }`,
        arguments: args,
      });
    } finally {
      this.browser.send('Runtime.releaseObject', { objectId: holder.objectId }, this.topSession).catch(() => {});
    }
  }

  // A script's value as ExecuteScript gives it: its JSON text, written in the
  // page, "null" for what JSON cannot encode (a value whose text would pass
  // V8's longest string too). A short text comes back as it is; a longer one
  // stays in the page, in an array, and is read in pieces (a string or a
  // LongText).
  static STRINGIFY = `function (v) { let j; try { j = JSON.stringify(v); } catch (e) { return 'null'; } ` +
    `if (j === undefined) return 'null'; return j.length <= ${PIPE_PIECE} ? j : [j]; }`;

  async jsonOf(remote) {
    if (remote?.type === 'string') return remote.value;
    if (!remote?.objectId) return 'null';
    const call = (params) => this.browser.send('Runtime.callFunctionOn',
      { objectId: remote.objectId, returnByValue: true, ...params }, this.topSession);
    try {
      const { result: ends } = await call({
        functionDeclaration: `function () { const s = this[0], ends = []; for (let at = 0; at < s.length;) { ` +
          `let end = Math.min(s.length, at + ${PIPE_PIECE}); const u = s.charCodeAt(end - 1); ` +
          `if (end < s.length && u >= 0xd800 && u <= 0xdbff) end--; ends.push(end); at = end; } return ends; }`,
      });
      TRACE?.(`a result of ${ends.value.at(-1)} units to read in ${ends.value.length} pieces`);
      const starts = [0, ...ends.value.slice(0, -1)];
      const pieces = await Promise.all(starts.map((start, i) => call({
        functionDeclaration: 'function (a, b) { return this[0].slice(a, b); }',
        arguments: [{ value: start }, { value: ends.value[i] }],
      }).then(({ result }) => result.value)));
      return new LongText(pieces);
    } finally {
      this.browser.send('Runtime.releaseObject', { objectId: remote.objectId }, this.topSession).catch(() => {});
    }
  }

  navigate({ nav, url, scripts, page, html }) {
    this.later(async () => {
      this.scripts = scripts ?? [];
      this.served.clear();
      if (page) {
        this.served.set(url, documentFor(page.script, page.frames));
        for (const frame of page.frames ?? []) this.served.set(frame.url, documentFor(frame.script));
      }
      for (const sessionId of this.sessions.keys()) await this.addScripts(sessionId);
      this.pendingNav = nav;
      this.failed = undefined;
      this.httpStatus = undefined;
      this.html = html ?? undefined;  // NavigateToString's alone
      this.loading = true;
      this.expected = url;
      const shown = new Promise((resolve) => (this.shown = resolve));
      const result = await this.browser.send('Page.navigate', { url }, this.topSession);
      if (url === 'about:blank') this.expected = null;  // no request for it
      if (result.errorText) this.failed = result.errorText;
      // What is asked next runs in the new document: the navigation's own
      // context first (a failed one's error page too).
      await Promise.race([shown, new Promise((resolve) => setTimeout(resolve, 10000))]);
      this.shown = null;
    });
  }

  // ExecuteScript: the script's value as JSON text, computed in the page; a
  // script or a result longer than a protocol message crosses the pipe in
  // pieces, and the result goes to the runtime in pieces of the line.
  execute({ id, script }) {
    TRACE?.(`execute ${id} received, ${script.length} units`);
    this.later(async () => {
      TRACE?.(`execute ${id} starts`);
      let json = 'null';
      try {
        json = await this.run(script);
      } catch (e) {
        // A value too long for any string is one JSON cannot encode: "null".
        if (!this.closed && !e.tooLong) this.send({ t: 'console', nav: this.nav, frame: this.frames.get(this.targetId) ?? '',
          level: 'error', text: e.message.startsWith('Uncaught') ? e.message : `Uncaught ${e.message}` });
      }
      TRACE?.(`execute ${id} done, ${json.length} units`);
      this.send({ t: 'executed', id, json }, 'json');
    });
  }

  // The script runs as a script of the document's (its top-level
  // declarations are the global scope's, a second `const` of a name throws);
  // its value is then written as JSON in the page. A throw is the page's
  // uncaught error and gives "null".
  async run(script) {
    if (typeof script === 'string' && script.length <= PIPE_PIECE) {
      const { result, exceptionDetails } = await this.evaluate(script, { returnByValue: false });
      if (exceptionDetails) {
        const text = exceptionDetails.exception?.description ?? exceptionDetails.text;
        this.send({ t: 'console', nav: this.nav, frame: this.frames.get(this.targetId) ?? '', level: 'error',
          text: text.startsWith('Uncaught') ? text : `Uncaught ${text}` });
        return 'null';
      }
      if (!result.objectId) return primitiveJson(result);
      const json = await this.browser.send('Runtime.callFunctionOn', { functionDeclaration: PageView.STRINGIFY,
        arguments: [{ objectId: result.objectId }], objectId: result.objectId, returnByValue: false }, this.topSession);
      this.browser.send('Runtime.releaseObject', { objectId: result.objectId }, this.topSession).catch(() => {});
      return this.jsonOf(json.result);
    }
    const { result, exceptionDetails } = await this.withText(script,
      `function (s) { try { const v = (0, eval)(s); return (${PageView.STRINGIFY})(v); } ` +
      `catch (e) { queueMicrotask(() => { throw e; }); return 'null'; } }`, { returnByValue: false });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return this.jsonOf(result);
  }

  // PostWebMessageAsJson/AsString: the data is the JSON text parsed, or the
  // string, delivered as the engine delivers a message, after the call.
  post(message) {
    this.later(async () => {
      const isString = 'string' in message;
      const { exceptionDetails } = await this.withText(isString ? message.string : message.json,
        `function (s, isString) { const d = globalThis[Symbol.for('korvel.engine.deliver')]; if (!d) return; ` +
        `const data = isString ? s : JSON.parse(s); setTimeout(() => d(data)); }`, { extra: [isString] });
      if (exceptionDetails && !this.closed) {
        const text = exceptionDetails.exception?.description ?? exceptionDetails.text;
        this.send({ t: 'console', nav: this.nav, frame: this.frames.get(this.targetId) ?? '', level: 'error',
          text: text.startsWith('Uncaught') ? text : `Uncaught ${text}` });
      }
    });
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    for (const sessionId of this.sessions.keys()) this.browser.sessions.delete(sessionId);
    this.ready.then(() => this.browser.send('Target.closeTarget', { targetId: this.targetId })).catch(() => {});
  }
}

// --- One connection: one fake runtime and its views ------------------------------

class PageRuntime {
  constructor(socket, browser) {
    this.socket = socket;
    this.browser = browser;
    this.views = new Map();
    this.resources = new Map();
    this.nextResource = 1;
    // Lines are small and answered one by one: none waits for more to send.
    socket.setNoDelay(true);
    const reader = new LinkReader((message) => {
      TRACE?.(`line ${message.t}`);
      this.receive(message);
    }, (buffer, e) =>
      process.stderr.write(`chromium page host: not JSON from the runtime (${e.message}): ` +
        `${buffer.subarray(0, 200).toString('utf8')}\n`));
    let lastData = 0;
    socket.on('data', (chunk) => {
      if (TRACE && performance.now() - lastData > 20) TRACE(`data from the runtime after a pause`);
      lastData = performance.now();
      reader.feed(chunk);
    });
    const finish = () => {
      for (const view of this.views.values()) view.close();
      this.views.clear();
    };
    socket.on('close', finish);
    socket.on('error', finish);
    browser.onEnd.push(() => {
      for (const view of this.views.values()) this.send({ t: 'processFailed', view: view.index, kind: 'browserExited' });
    });
  }

  view(index) {
    if (!this.views.has(index)) this.views.set(index, new PageView(this, index));
    return this.views.get(index);
  }

  // `long` names a text field that may go in pieces.
  send(message, long) {
    writeLine(this.socket, message, long);
    if (TRACE && long) TRACE(`sent ${message.t}`);
  }

  resourceWaiting(answer) {
    const id = this.nextResource++;
    this.resources.set(id, answer);
    return id;
  }

  receive(message) {
    if (message.t === 'resourceResponse' || message.t === 'resourceContinue') {
      const answer = this.resources.get(message.id);
      this.resources.delete(message.id);
      if (!answer) return;
      if (message.t === 'resourceContinue') return answer('Fetch.continueRequest', {});
      const body = message.body ?? '';
      if (body.length <= FULFILL_MOST) {
        return answer('Fetch.fulfillRequest', {
          responseCode: message.status, responsePhrase: message.reason || undefined,
          responseHeaders: (message.headers ?? []).map(([name, value]) => ({ name, value })),
          body: textOf(body),
        });
      }
      // A body whose command would pass the pipe's bound is served from the
      // host's own loopback server instead, the request sent there in a way
      // the page does not see (its address stays the private origin's).
      const pieces = body instanceof LongText ? body.pieces : [body];
      const url = bodyServer.serve(message.status, message.reason, message.headers ?? [],
        Buffer.concat(pieces.map((piece) => Buffer.from(piece, 'base64'))));
      return answer('Fetch.continueRequest', { url });
    }
    const view = this.view(message.view ?? 0);
    switch (message.t) {
      case 'navigate': return view.navigate(message);
      case 'execute': return view.execute(message);
      case 'post': return view.post(message);
      case 'close': {
        view.close();
        this.views.delete(view.index);
        return;
      }
      default: process.stderr.write(`chromium page host: unknown message ${message.t}\n`);
    }
  }
}

// --- The program ---------------------------------------------------------------

const [program, ...args] = process.argv.slice(2);
if (!program) {
  process.stderr.write('usage: node chromium_page_host.mjs PROGRAM [ARGS...]\n');
  process.exit(2);
}
const browser = new Browser();
browser.start();
let child = null;
browser.onEnd.push((why) => {
  if (child && child.exitCode === null && child.signalCode === null)
    process.stderr.write(`chromium page host: the browser ended: ${why}\n`);
});
const endAll = () => browser.end('its host ended');
process.on('exit', endAll);
// A request to end: the program's standard input ends, which a program made
// to follow it (KORVEL_E2E_STOP_ON_INPUT_END) takes as Linux's SIGTERM; one
// that does not end within 15 s is ended by its process id.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    if (!child || child.exitCode !== null) process.exit(1);
    child.stdin.end();
    setTimeout(() => child.kill('SIGKILL'), 15000).unref();
  });
}

// Responses too long for one protocol command, each served once on
// 127.0.0.1 at an address of its own.
const bodyServer = {
  next: 1,
  waiting: new Map(),
  server: null,
  ready: null,
  start() {
    this.server = http.createServer((req, res) => {
      const response = this.waiting.get(req.url);
      this.waiting.delete(req.url);
      if (!response) {
        res.writeHead(404).end();
        return;
      }
      const headers = response.headers.filter(([name]) => !/^(content-length|transfer-encoding)$/i.test(name));
      res.writeHead(response.status, response.reason || undefined,
        [...headers.flat(), 'content-length', String(response.bytes.length)]);
      res.end(response.bytes);
    });
    this.server.unref();
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
  },
  serve(status, reason, headers, bytes) {
    const at = `/response/${this.next++}`;
    this.waiting.set(at, { status, reason, headers, bytes });
    return `http://127.0.0.1:${this.server.address().port}${at}`;
  },
};

const server = net.createServer((socket) => new PageRuntime(socket, browser));
// The browser answers first (its version) before any program is started.
Promise.all([browser.send('Browser.getVersion'), bodyServer.start()]).then(() => {
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    child = spawn(program, args, {
      stdio: ['pipe', 'inherit', 'inherit'],
      env: { ...process.env, KORVEL_PAGE_HOST: `127.0.0.1:${port}` },
    });
    child.on('error', (e) => {
      process.stderr.write(`chromium page host: cannot run ${program}: ${e.message}\n`);
      process.exit(2);
    });
    child.on('exit', async (code, signal) => {
      server.close();
      await browser.close();
      process.exit(signal ? 128 + (os.constants.signals[signal] ?? 1) : code ?? 1);
    });
  });
}, (e) => {
  process.stderr.write(`chromium page host: the browser did not answer: ${e.message}\n`);
  process.exit(2);
});
