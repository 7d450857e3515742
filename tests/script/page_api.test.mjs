// The page-side API object, namespace by namespace: the module call each member
// posts and what the page receives for a given answer. The tests play the
// native side: they read what the fake page posted and call the callbacks
// named in it, as reply scripts and event deliveries do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { messages, newPage, reply } from './page_support.mjs';

// Evaluates `expr` in the page with the API object's namespaces in scope, the
// way pages use them (`fs.exists(...)`). Inside, `window` is the window
// namespace; the page's global object is `globalThis`.
const api = (page, expr) => vm.runInContext(`with (window.__KORVEL__) {\n${expr}\n}`, page);

// Lets every promise callback the page has queued run.
const settle = () => new Promise((resolve) => setImmediate(resolve));
// 'pending' when `promise` has not settled after a short wait.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// `promise`, or a failure when it has not settled within a second, so that a
// promise the page never settles fails its own test instead of the run.
function settled(promise, ms = 1000) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the page's promise did not settle within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}
const stateAfterTick = (promise) =>
  Promise.race([promise.then(() => 'resolved', () => 'rejected'), sleep(20).then(() => 'pending')]);

const U = 'http://127.0.0.1:8080/items';
const SIZE_TEXT = 'the `size` argument must be either a LogicalSize or a PhysicalSize instance';
const POSITION_TEXT = 'the `position` argument must be either a LogicalPosition or a PhysicalPosition instance';
const refused = (label) => `'${label}' not in the allowlist (see the allowlist)`;

const BASE_DIRECTORY = {
  Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Desktop: 6, Document: 7, Download: 8, Executable: 9,
  Font: 10, Home: 11, Picture: 12, Public: 13, Runtime: 14, Template: 15, Video: 16, Resource: 17, App: 18,
  Log: 19, Temp: 20, AppConfig: 21, AppData: 22, AppLocalData: 23, AppCache: 24, AppLog: 25,
};

const FOLDER_GETTERS = {
  appCacheDir: 24, appConfigDir: 21, appDataDir: 22, appDir: 18, appLocalDataDir: 23, appLogDir: 25,
  audioDir: 1, cacheDir: 2, configDir: 3, dataDir: 4, desktopDir: 6, documentDir: 7, downloadDir: 8,
  executableDir: 9, fontDir: 10, homeDir: 11, localDataDir: 5, logDir: 19, pictureDir: 12, publicDir: 13,
  resourceDir: 17, runtimeDir: 14, templateDir: 15, videoDir: 16,
};

const RESERVED_EVENTS = [
  'resize', 'move', 'close-requested', 'destroyed', 'focus', 'blur', 'scale-change', 'file-drop-hover',
  'file-drop', 'file-drop-cancelled', 'theme-changed', 'menu', 'window-created', 'update', 'update-available',
  'update-install', 'update-status', 'update-download-progress',
].map((suffix) => 'korvel://' + suffix);

// ---------------------------------------------------------------------------
// Running table rows

// Marks a callback id in an expected message: the row checks that one is
// there and hands it back.
const ID = Symbol('callback id');
// An answer sent through the error callback, and the matching expectation.
const fail = (value) => ({ fail: value });
// No answer: the row checks only the message.
const NONE = Symbol('no answer');

// The page's values as plain data of this realm: objects keep their own data
// fields (not their class or methods), byte arrays become this realm's.
function plain(v) {
  if (v === null || typeof v !== 'object') return v;
  if (ArrayBuffer.isView(v)) return globalThis[Object.prototype.toString.call(v).slice(8, -1)].from(v);
  if (Array.isArray(v)) return Array.from(v, plain);
  const out = {};
  for (const k of Object.keys(v)) if (typeof v[k] !== 'function') out[k] = plain(v[k]);
  return out;
}

// `expected` with each ID replaced by the value at the same place in `actual`,
// after checking that it is a callback id; the ids go to `ids`.
function fillIds(expected, actual, ids) {
  if (expected === ID) {
    assert.ok(Number.isInteger(actual) && actual >= 0, `a callback id expected, got ${JSON.stringify(actual)}`);
    ids.push(actual);
    return actual;
  }
  if (expected === null || typeof expected !== 'object') return expected;
  if (Array.isArray(expected)) return expected.map((e, i) => fillIds(e, actual?.[i], ids));
  return Object.fromEntries(Object.entries(expected).map(([k, e]) => [k, fillIds(e, actual?.[k], ids)]));
}

// Checks that `m` is exactly a module call of `module` carrying `message`;
// returns the callback ids found where `message` has ID.
function expectModuleCall(m, module, message) {
  assert.deepEqual(Object.keys(m).sort(), ['__korvelModule', 'callback', 'cmd', 'error', 'message'], JSON.stringify(m));
  assert.equal(m.cmd, 'korvel');
  assert.equal(m.__korvelModule, module);
  const ids = [];
  assert.deepEqual(m.message, fillIds(message, m.message, ids));
  return ids;
}

// The module calls posted since `before` (an index into page.posted).
const postedSince = (page, before) => messages(page).slice(before);

// Checks a settled value against `expected`: plain data, or a function that
// checks the page value itself.
function check(value, expected, page) {
  if (typeof expected === 'function') expected(value, page);
  else assert.deepEqual(plain(value), expected);
}

// One row: [expr, module, message, answer = null, expected = answer].
// `expr` must post exactly one module call `module`/`message`; `answer` goes
// back through its success callback (or, as fail(v), its error callback) and
// the promise that `expr` returned must settle to `expected` (fail(v) for a
// rejection with v). Returns the callback ids of the message and the value.
async function row(page, [expr, module, message, answer = null, expected = answer]) {
  const before = page.posted.length;
  const promise = api(page, expr);
  await settle();
  const sent = postedSince(page, before);
  assert.equal(sent.length, 1, `one call expected, posted: ${JSON.stringify(sent)}`);
  const ids = expectModuleCall(sent[0], module, message);
  if (answer === NONE) return { ids };
  assert.equal(typeof promise?.then, 'function', 'returns a promise');
  if (answer !== null && typeof answer === 'object' && 'fail' in answer) reply(page, sent[0].error, answer.fail);
  else reply(page, sent[0].callback, answer);
  const outcome = await settled(promise).then((value) => ({ value }), (error) => ({ error }));
  if (expected !== null && typeof expected === 'object' && 'fail' in expected) {
    assert.ok('error' in outcome, `rejection expected, resolved with ${JSON.stringify(outcome.value)}`);
    check(outcome.error, expected.fail, page);
  } else {
    assert.ok('value' in outcome, `resolution expected, rejected with ${outcome.error}`);
    check(outcome.value, expected, page);
  }
  return { ids, value: outcome.value };
}

// Runs each row as its own subtest, named by its expression, on `page`.
async function table(t, page, rows) {
  for (const r of rows) await t.test(r[0], () => row(page, r));
}

// Checkers for page values of a given class of a namespace.
const instanceOf = (path, fields = {}) => (v, page) => {
  assert.ok(v instanceof api(page, path), `an instance of ${path} expected, got ${JSON.stringify(v)}`);
  for (const [k, e] of Object.entries(fields)) assert.deepEqual(plain(v[k]), e, `${path} field ${k}`);
};
const physicalPosition = (x, y) => instanceOf('window.PhysicalPosition', { type: 'Physical', x, y });
const physicalSize = (width, height) => instanceOf('window.PhysicalSize', { type: 'Physical', width, height });
const isFunction = (v) => assert.equal(typeof v, 'function');
// Accepts any outcome: for rows about the message alone.
const anything = () => {};
// A rejection with `text`, as a string or as an error's message.
const rejectedWith = (text) => (e) => assert.equal(typeof e === 'string' ? e : e?.message, text);

// ---------------------------------------------------------------------------
// The native side of the event module

// Calls the page's event dispatch function, as a delivery script does.
const fire = (page, event, payload = null, windowLabel = 'main') =>
  vm.runInContext(`window['dispatch-fn'](${JSON.stringify({ event, windowLabel, payload })})`, page);

// Plays the "Event" module for `page` (window "main"): each call returns a
// function that answers every Event call posted since, until the page posts no
// more. "listen" registers the handler in the page's listener registry,
// "unlisten" removes it, "emit" delivers through the dispatch function.
// Other modules' calls are left unanswered.
function nativeEvents(page) {
  let seen = 0;
  let nextId = 1000;
  return async function serve() {
    await settle();
    while (seen < page.posted.length) {
      const m = JSON.parse(page.posted[seen++]);
      if (m.__korvelModule !== 'Event') continue;
      const { cmd, event, windowLabel = null, handler, eventId, payload = null } = m.message;
      const name = JSON.stringify(event);
      if (cmd === 'listen') {
        const id = nextId++;
        vm.runInContext(`(function () {
          if (!window['registry-obj']) Object.defineProperty(window, 'registry-obj', { value: Object.create(null) });
          var registry = window['registry-obj'];
          if (!registry[${name}]) Object.defineProperty(registry, ${name}, { value: [] });
          registry[${name}].push({ id: ${id}, windowLabel: ${JSON.stringify(windowLabel)}, handler: window['_${handler}'] });
        })()`, page);
        reply(page, m.callback, id);
      } else if (cmd === 'unlisten') {
        vm.runInContext(`(function () {
          var list = window['registry-obj'] && window['registry-obj'][${name}];
          var i = list ? list.findIndex(function (r) { return r.id === ${eventId}; }) : -1;
          if (i >= 0) list.splice(i, 1);
        })()`, page);
        reply(page, m.callback, null);
      } else if (cmd === 'emit') {
        if (windowLabel === null || windowLabel === 'main') fire(page, event, payload);
        reply(page, m.callback, null);
      }
      await settle();
    }
  };
}

// The Event calls with this `cmd` among `sent`.
const eventCalls = (sent, cmd) => sent.filter((m) => m.__korvelModule === 'Event' && m.message.cmd === cmd).map((m) => m.message);

// ---------------------------------------------------------------------------
// The shape of the object

test('the object holds exactly the namespaces and members it offers', () => {
  const page = newPage();
  const members = {
    '': ['app', 'cli', 'clipboard', 'dialog', 'event', 'fs', 'globalShortcut', 'http', 'invoke', 'korvel',
      'notification', 'os', 'path', 'process', 'shell', 'transformCallback', 'updater', 'window'],
    app: ['getKorvelVersion', 'getName', 'getVersion', 'hide', 'show'],
    cli: ['getMatches'],
    clipboard: ['readText', 'writeText'],
    dialog: ['ask', 'confirm', 'message', 'open', 'save'],
    fs: ['BaseDirectory', 'Dir', 'copyFile', 'createDir', 'exists', 'readBinaryFile', 'readDir', 'readTextFile',
      'removeDir', 'removeFile', 'renameFile', 'writeBinaryFile', 'writeFile', 'writeTextFile'],
    globalShortcut: ['isRegistered', 'register', 'registerAll', 'unregister', 'unregisterAll'],
    http: ['Body', 'Client', 'Response', 'ResponseType', 'fetch', 'getClient'],
    korvel: ['convertFileSrc', 'invoke', 'transformCallback'],
    notification: ['isPermissionGranted', 'requestPermission', 'sendNotification'],
    os: ['EOL', 'arch', 'locale', 'platform', 'tempdir', 'type', 'version'],
    path: ['BaseDirectory', ...Object.keys(FOLDER_GETTERS), 'basename', 'delimiter', 'dirname', 'extname',
      'isAbsolute', 'join', 'normalize', 'resolve', 'resolveResource', 'sep'],
    process: ['exit', 'relaunch'],
    shell: ['Child', 'Command', 'EventEmitter', 'open'],
    updater: ['checkUpdate', 'installUpdate', 'onUpdaterEvent'],
    window: ['CloseRequestedEvent', 'LogicalPosition', 'LogicalSize', 'PhysicalPosition', 'PhysicalSize',
      'UserAttentionType', 'WebviewWindow', 'WebviewWindowHandle', 'WindowManager', 'appWindow',
      'availableMonitors', 'currentMonitor', 'getAll', 'getCurrent', 'primaryMonitor'],
  };
  const own = (expr) => [...vm.runInContext(`Object.getOwnPropertyNames(${expr})`, page)].sort();
  for (const [ns, names] of Object.entries(members)) {
    assert.deepEqual(own(ns ? `window.__KORVEL__.${ns}` : 'window.__KORVEL__'), names.slice().sort(), ns || 'the object');
  }
  // The event namespace: its three functions and the table of reserved names,
  // which holds exactly the reserved event names.
  const extra = own('window.__KORVEL__.event').filter((k) => !['emit', 'listen', 'once'].includes(k));
  assert.equal(extra.length, 1, `one table of names beside emit, listen, once: ${extra}`);
  const reserved = vm.runInContext(`Object.values(window.__KORVEL__.event[${JSON.stringify(extra[0])}])`, page);
  assert.deepEqual([...reserved].sort(), RESERVED_EVENTS.slice().sort());

  assert.equal(api(page, 'invoke === korvel.invoke'), true);
  assert.equal(api(page, 'fs.Dir === fs.BaseDirectory'), true);
  assert.deepEqual(plain(api(page, 'fs.BaseDirectory')), BASE_DIRECTORY);
  assert.deepEqual(plain(api(page, 'path.BaseDirectory')), BASE_DIRECTORY);
  assert.deepEqual(plain(api(page, 'http.ResponseType')), { JSON: 1, Text: 2, Binary: 3 });
  assert.deepEqual(plain(api(page, 'window.UserAttentionType')), { Critical: 1, Informational: 2 });
});

// ---------------------------------------------------------------------------
// Core namespace

test('korvel: invoke posts the command with both callback ids and settles by them', async () => {
  const page = newPage();
  const call = (expr) => {
    const before = page.posted.length;
    const promise = api(page, expr);
    const sent = postedSince(page, before);
    assert.equal(sent.length, 1);
    return { promise, sent: sent[0] };
  };

  const ok = call("korvel.invoke('save', { name: 'a', n: 1 })");
  assert.deepEqual(Object.keys(ok.sent).sort(), ['callback', 'cmd', 'error', 'n', 'name']);
  assert.equal(ok.sent.cmd, 'save');
  assert.notEqual(ok.sent.callback, ok.sent.error);
  reply(page, ok.sent.callback, { saved: true });
  assert.deepEqual(plain(await settled(ok.promise)), { saved: true });
  // Both callbacks of a settled call are gone.
  assert.equal(vm.runInContext(`'_${ok.sent.callback}' in window || '_${ok.sent.error}' in window`, page), false);

  const bad = call("korvel.invoke('save')");
  reply(page, bad.sent.error, 'not implemented');
  await assert.rejects(settled(bad.promise), (e) => e === 'not implemented');
  assert.equal(vm.runInContext(`'_${bad.sent.callback}' in window || '_${bad.sent.error}' in window`, page), false);

  // A field of the arguments wins over the named ones.
  assert.equal(call("korvel.invoke('save', { cmd: 'other' })").sent.cmd, 'other');

  // The module call form goes through unchanged.
  const mod = call("korvel.invoke('korvel', { __korvelModule: 'Fs', message: { cmd: 'exists', path: 'a' } })");
  expectModuleCall(mod.sent, 'Fs', { cmd: 'exists', path: 'a' });
});

test('korvel: transformCallback keeps a callback, or drops it after one call when asked', () => {
  const page = newPage();
  vm.runInContext('globalThis.got = []', page);
  const kept = api(page, 'korvel.transformCallback((v) => { got.push(v); return v * 2; })');
  const once = api(page, "korvel.transformCallback((v) => { got.push('once:' + v); }, true)");
  assert.ok(Number.isInteger(kept) && kept >= 0 && kept < 2 ** 32);
  const descriptor = vm.runInContext(`Object.getOwnPropertyDescriptor(window, '_${kept}')`, page);
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, true);

  assert.equal(vm.runInContext(`window['_${kept}'](2)`, page), 4);
  vm.runInContext(`window['_${kept}'](3); window['_${once}'](4)`, page);
  assert.deepEqual(plain(vm.runInContext('got', page)), [2, 3, 'once:4']);
  assert.equal(vm.runInContext(`'_${kept}' in window`, page), true);
  assert.equal(vm.runInContext(`'_${once}' in window`, page), false);
  // Without a callback the property still exists and does nothing.
  const empty = api(page, 'korvel.transformCallback()');
  assert.equal(vm.runInContext(`window['_${empty}'](1)`, page), undefined);
});

test('korvel: convertFileSrc builds the asset address for the engine at hand', () => {
  const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
  const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
  for (const [userAgent, args, expected] of [
    [linux, "'/home/u/a b.png'", 'asset://localhost/%2Fhome%2Fu%2Fa%20b.png'],
    [linux, "'/a.png', 'stream'", 'stream://localhost/%2Fa.png'],
    [windows, "'C:\\\\a b.png'", 'https://asset.localhost/C%3A%5Ca%20b.png'],
    [windows, "'/a.png', 'stream'", 'https://stream.localhost/%2Fa.png'],
  ]) {
    assert.equal(api(newPage({ userAgent }), `korvel.convertFileSrc(${args})`), expected, `${userAgent}: ${args}`);
  }
});

// ---------------------------------------------------------------------------
// app, cli, clipboard, dialog

test('app', (t) => table(t, newPage(), [
  ['app.getName()', 'App', { cmd: 'getAppName' }, 'Korvel'],
  ['app.getVersion()', 'App', { cmd: 'getAppVersion' }, '3.0.1'],
  ['app.getKorvelVersion()', 'App', { cmd: 'getKorvelVersion' }, '1.4.1'],
  ['app.show()', 'App', { cmd: 'show' }, fail(refused('app > show'))],
  ['app.hide()', 'App', { cmd: 'hide' }, fail(refused('app > hide'))],
]));

test('cli', (t) => table(t, newPage(), [
  ['cli.getMatches()', 'Cli', { cmd: 'cliMatches' },
    fail('The `Cli` module is not enabled. You must enable one of its APIs in the allowlist.')],
]));

test('clipboard', (t) => table(t, newPage(), [
  ["clipboard.writeText('hé')", 'Clipboard', { cmd: 'writeText', data: 'hé' }, null],
  ['clipboard.readText()', 'Clipboard', { cmd: 'readText', data: null }, 'copied'],
  ['clipboard.readText()', 'Clipboard', { cmd: 'readText', data: null }, null],
]));

test('dialog', (t) => table(t, newPage(), [
  ['dialog.open()', 'Dialog', { cmd: 'openDialog', options: {} }, '/home/u/a.txt'],
  ["dialog.open({ multiple: true, filters: [{ name: 'Text', extensions: ['txt'] }] })", 'Dialog',
    { cmd: 'openDialog', options: { multiple: true, filters: [{ name: 'Text', extensions: ['txt'] }] } }, ['/a', '/b']],
  ['dialog.save()', 'Dialog', { cmd: 'saveDialog', options: {} }, null],
  ["dialog.save({ defaultPath: 'b.txt' })", 'Dialog', { cmd: 'saveDialog', options: { defaultPath: 'b.txt' } }, '/home/u/b.txt'],
  ["dialog.message('Saved')", 'Dialog', { cmd: 'messageDialog', message: 'Saved' }, null],
  ["dialog.message(42, 'Count')", 'Dialog', { cmd: 'messageDialog', message: '42', title: 'Count' }, null],
  ["dialog.message('Saved', { title: 'T', type: 'warning', okLabel: 'Fine' })", 'Dialog',
    { cmd: 'messageDialog', message: 'Saved', title: 'T', type: 'warning', buttonLabel: 'Fine' }, null],
  ["dialog.ask('Delete?')", 'Dialog', { cmd: 'askDialog', message: 'Delete?', buttonLabels: ['Yes', 'No'] }, true],
  ["dialog.ask('Delete?', 'Files')", 'Dialog',
    { cmd: 'askDialog', message: 'Delete?', title: 'Files', buttonLabels: ['Yes', 'No'] }, false],
  ["dialog.ask('Delete?', { title: 7, type: 'warning', okLabel: 1, cancelLabel: 2 })", 'Dialog',
    { cmd: 'askDialog', message: 'Delete?', title: '7', type: 'warning', buttonLabels: ['1', '2'] }, true],
  ["dialog.confirm('Go?', 'Title')", 'Dialog',
    { cmd: 'confirmDialog', message: 'Go?', title: 'Title', buttonLabels: ['Ok', 'Cancel'] }, true],
  ["dialog.confirm('Go?', { okLabel: 'Go', cancelLabel: 'Stay' })", 'Dialog',
    { cmd: 'confirmDialog', message: 'Go?', buttonLabels: ['Go', 'Stay'] }, false],
]));

test('dialog: open and save freeze the options they are given', () => {
  const page = newPage();
  api(page, 'globalThis.o1 = { multiple: true }; globalThis.o2 = { defaultPath: "a" }; dialog.open(o1); dialog.save(o2)');
  assert.equal(vm.runInContext('Object.isFrozen(o1) && Object.isFrozen(o2)', page), true);
});

// ---------------------------------------------------------------------------
// event

test('event', (t) => table(t, newPage(), [
  ["event.emit('saved', { n: 1 })", 'Event', { cmd: 'emit', event: 'saved', payload: { n: 1 } }, null],
  ["event.emit('ping')", 'Event', { cmd: 'emit', event: 'ping' }, null],
  ["event.listen('saved', () => {})", 'Event', { cmd: 'listen', event: 'saved', windowLabel: null, handler: ID }, 7, isFunction],
  ["event.once('saved', () => {})", 'Event', { cmd: 'listen', event: 'saved', windowLabel: null, handler: ID }, 8, isFunction],
]));

test('event: a listener stays until the function it resolved to unlistens its id', async () => {
  const page = newPage();
  vm.runInContext('globalThis.got = []', page);
  const { ids: [handler], value } = await row(page, ["event.listen('saved', (e) => got.push(e.payload))", 'Event',
    { cmd: 'listen', event: 'saved', windowLabel: null, handler: ID }, 7, isFunction]);
  reply(page, handler, { event: 'saved', windowLabel: 'main', payload: 1, id: 7 });
  reply(page, handler, { event: 'saved', windowLabel: 'main', payload: 2, id: 7 });
  assert.deepEqual(plain(vm.runInContext('got', page)), [1, 2]);
  page.unlistenSaved = value;
  await row(page, ['unlistenSaved()', 'Event', { cmd: 'unlisten', event: 'saved', eventId: 7 }, null]);
});

test('event: once calls the handler, then unlistens the delivered id and ignores a refusal', async () => {
  const page = newPage();
  vm.runInContext('globalThis.got = []', page);
  const { ids: [handler] } = await row(page, ["event.once('saved', (e) => got.push(e.payload))", 'Event',
    { cmd: 'listen', event: 'saved', windowLabel: null, handler: ID }, 7, isFunction]);
  const before = page.posted.length;
  reply(page, handler, { event: 'saved', windowLabel: 'main', payload: 'p', id: 9 });
  await settle();
  assert.deepEqual(plain(vm.runInContext('got', page)), ['p']);
  const sent = postedSince(page, before);
  assert.equal(sent.length, 1);
  expectModuleCall(sent[0], 'Event', { cmd: 'unlisten', event: 'saved', eventId: 9 });
  // An unhandled rejection here would fail this test.
  reply(page, sent[0].error, 'webview not found: invalid label or it was closed');
  await settle();
});

// ---------------------------------------------------------------------------
// fs

test('fs', (t) => table(t, newPage(), [
  ["fs.readTextFile('a.txt')", 'Fs', { cmd: 'readTextFile', path: 'a.txt', options: {} }, 'hé'],
  ["fs.readTextFile('a.txt', { dir: fs.BaseDirectory.AppData })", 'Fs',
    { cmd: 'readTextFile', path: 'a.txt', options: { dir: 22 } }, ''],
  ["fs.readBinaryFile('a.bin')", 'Fs', { cmd: 'readFile', path: 'a.bin', options: {} }, [0, 104, 255], new Uint8Array([0, 104, 255])],
  ["fs.readBinaryFile('a.bin', { dir: 6 })", 'Fs', { cmd: 'readFile', path: 'a.bin', options: { dir: 6 } }, [], new Uint8Array([])],
  ["fs.readDir('d')", 'Fs', { cmd: 'readDir', path: 'd', options: {} }, []],
  ["fs.readDir('d', { recursive: true })", 'Fs', { cmd: 'readDir', path: 'd', options: { recursive: true } },
    [{ path: '/d/a', name: 'a', children: [] }]],
  ["fs.createDir('d')", 'Fs', { cmd: 'createDir', path: 'd', options: {} }, null],
  ["fs.createDir('d', { recursive: true })", 'Fs', { cmd: 'createDir', path: 'd', options: { recursive: true } }, null],
  ["fs.removeDir('d')", 'Fs', { cmd: 'removeDir', path: 'd', options: {} }, null],
  ["fs.removeFile('f', { dir: 6 })", 'Fs', { cmd: 'removeFile', path: 'f', options: { dir: 6 } }, null],
  ["fs.exists('f')", 'Fs', { cmd: 'exists', path: 'f', options: {} }, true],
  ["fs.copyFile('a', 'b')", 'Fs', { cmd: 'copyFile', source: 'a', destination: 'b', options: {} }, null],
  ["fs.copyFile('a', 'b', { dir: 6 })", 'Fs', { cmd: 'copyFile', source: 'a', destination: 'b', options: { dir: 6 } }, null],
  ["fs.renameFile('a', 'b')", 'Fs', { cmd: 'renameFile', oldPath: 'a', newPath: 'b', options: {} }, null],
  ["fs.removeFile('f')", 'Fs', { cmd: 'removeFile', path: 'f', options: {} },
    fail('path not allowed on the configured scope: f')],
  ["fs.writeTextFile('a.txt', 'hé')", 'Fs', { cmd: 'writeFile', path: 'a.txt', contents: [104, 195, 169] }, null],
  ["fs.writeTextFile('a.txt', 'hi', { dir: 6 })", 'Fs', { cmd: 'writeFile', path: 'a.txt', contents: [104, 105], options: { dir: 6 } }, null],
  ["fs.writeTextFile('a.txt')", 'Fs', { cmd: 'writeFile', path: 'a.txt', contents: [] }, null],
  ["fs.writeTextFile('a.txt', { dir: 6 })", 'Fs', { cmd: 'writeFile', path: 'a.txt', contents: [], options: { dir: 6 } }, null],
  ["fs.writeTextFile({ path: 'a.txt', contents: 'hé' }, { dir: 6 })", 'Fs',
    { cmd: 'writeFile', path: 'a.txt', contents: [104, 195, 169], options: { dir: 6 } }, null],
  ["fs.writeTextFile({ path: 'a.txt', contents: 'x' })", 'Fs', { cmd: 'writeFile', path: 'a.txt', contents: [120] }, null],
  ["fs.writeFile('a.txt', '€')", 'Fs', { cmd: 'writeFile', path: 'a.txt', contents: [226, 130, 172] }, null],
  ["fs.writeBinaryFile('a.bin', { dir: 6 })", 'Fs', { cmd: 'writeFile', path: 'a.bin', contents: [], options: { dir: 6 } }, null],
  ["fs.writeBinaryFile('a.bin')", 'Fs', { cmd: 'writeFile', path: 'a.bin', contents: [] }, null],
  ["fs.writeBinaryFile('a.bin', new Uint8Array([1, 2, 255]))", 'Fs', { cmd: 'writeFile', path: 'a.bin', contents: [1, 2, 255] }, null],
  ["fs.writeBinaryFile('a.bin', new Uint8Array([1, 2]).buffer, { dir: 6 })", 'Fs',
    { cmd: 'writeFile', path: 'a.bin', contents: [1, 2], options: { dir: 6 } }, null],
  ["fs.writeBinaryFile('a.bin', [7, 8])", 'Fs', { cmd: 'writeFile', path: 'a.bin', contents: [7, 8] }, null],
  ["fs.writeBinaryFile({ path: 'a.bin', contents: new Uint8Array([9]) }, { dir: 6 })", 'Fs',
    { cmd: 'writeFile', path: 'a.bin', contents: [9], options: { dir: 6 } }, null],
  ["fs.writeBinaryFile({ path: 'a.bin', contents: new Uint8Array([9, 10]).buffer })", 'Fs',
    { cmd: 'writeFile', path: 'a.bin', contents: [9, 10] }, null],
]));

test('fs: writeFile is writeTextFile, and both writers freeze their first and third arguments', () => {
  const page = newPage();
  assert.equal(api(page, 'fs.writeFile === fs.writeTextFile'), true);
  api(page, `globalThis.f1 = { path: 'a', contents: 'x' }; globalThis.o1 = { dir: 6 };
    globalThis.f2 = { path: 'b', contents: [1] }; globalThis.o2 = { dir: 6 };
    fs.writeTextFile(f1); fs.writeTextFile('a', 'x', o1); fs.writeBinaryFile(f2); fs.writeBinaryFile('b', [1], o2);`);
  assert.deepEqual(plain(vm.runInContext('[f1, o1, f2, o2].map(Object.isFrozen)', page)), [true, true, true, true]);
});

// ---------------------------------------------------------------------------
// globalShortcut

test('globalShortcut', (t) => table(t, newPage(), [
  ["globalShortcut.register('CmdOrCtrl+K', () => {})", 'GlobalShortcut', { cmd: 'register', shortcut: 'CmdOrCtrl+K', handler: ID }, null],
  ["globalShortcut.registerAll(['A', 'Shift+B'], () => {})", 'GlobalShortcut',
    { cmd: 'registerAll', shortcuts: ['A', 'Shift+B'], handler: ID }, null],
  ["globalShortcut.isRegistered('A')", 'GlobalShortcut', { cmd: 'isRegistered', shortcut: 'A' }, true],
  ["globalShortcut.unregister('A')", 'GlobalShortcut', { cmd: 'unregister', shortcut: 'A' }, null],
  ['globalShortcut.unregisterAll()', 'GlobalShortcut', { cmd: 'unregisterAll' }, null],
  ["globalShortcut.register('Ctrl+', () => {})", 'GlobalShortcut', { cmd: 'register', shortcut: 'Ctrl+', handler: ID },
    fail('[AcceleratorParseError]: Unexpected empty token while parsing accelerator')],
]));

test('globalShortcut: every press reaches the handler with the shortcut text', async () => {
  const page = newPage();
  vm.runInContext('globalThis.pressed = []', page);
  const one = await row(page, ["globalShortcut.register('CmdOrCtrl+K', (s) => pressed.push('one:' + s))", 'GlobalShortcut',
    { cmd: 'register', shortcut: 'CmdOrCtrl+K', handler: ID }, null]);
  const all = await row(page, ["globalShortcut.registerAll(['A', 'Shift+B'], (s) => pressed.push('all:' + s))", 'GlobalShortcut',
    { cmd: 'registerAll', shortcuts: ['A', 'Shift+B'], handler: ID }, null]);
  reply(page, one.ids[0], 'CmdOrCtrl+K');
  reply(page, all.ids[0], 'Shift+B');
  reply(page, one.ids[0], 'CmdOrCtrl+K');
  assert.deepEqual(plain(vm.runInContext('pressed', page)), ['one:CmdOrCtrl+K', 'all:Shift+B', 'one:CmdOrCtrl+K']);
});

// ---------------------------------------------------------------------------
// http

test('http: Body builds the four body kinds', () => {
  const page = newPage();
  for (const [expr, expected] of [
    ["http.Body.json({ a: [1, 'x'], b: null })", { type: 'Json', payload: { a: [1, 'x'], b: null } }],
    ["http.Body.text('hé')", { type: 'Text', payload: 'hé' }],
    ['http.Body.bytes(new Uint8Array([1, 255]))', { type: 'Bytes', payload: [1, 255] }],
    ['http.Body.bytes(new Uint8Array([1, 255]).buffer)', { type: 'Bytes', payload: [1, 255] }],
    [`http.Body.form({
        skipped: null,
        name: 'x',
        list: [1, 2],
        bytes: new Uint8Array([3]),
        path: { file: 'a.txt', mime: 'text/plain', fileName: 'a.txt' },
        pathOnly: { file: 'b.txt' },
        blob: { file: new Uint8Array([4, 5]), mime: 'application/octet-stream', fileName: 'b.bin' },
        listFile: { file: [6], fileName: 'c.bin' },
      })`, { type: 'Form', payload: {
      name: 'x',
      list: [1, 2],
      bytes: [3],
      path: { file: 'a.txt', mime: 'text/plain', fileName: 'a.txt' },
      pathOnly: { file: 'b.txt' },
      blob: { file: [4, 5], mime: 'application/octet-stream', fileName: 'b.bin' },
      listFile: { file: [6], fileName: 'c.bin' },
    } }],
    [`(() => {
        const data = new FormData();
        data.append('name', 'x');
        data.append('upload', new File(['hi'], 'n.txt', { type: 'text/plain' }));
        return http.Body.form(data);
      })()`, { type: 'Form', payload: { name: 'x', upload: { file: 'n.txt', mime: 'text/plain', fileName: 'n.txt' } } }],
  ]) {
    const body = api(page, expr);
    assert.ok(body instanceof api(page, 'http.Body'), expr);
    // What goes on the wire is the body's JSON text.
    assert.deepEqual(JSON.parse(vm.runInContext('JSON.stringify', page)(body)), expected, expr);
  }
});

// A response as the native side sends it, and a checker for the Response the
// page makes of it.
const nativeResponse = (status, data) => ({ url: U, status, headers: { a: 'b' }, rawHeaders: { a: ['b'] }, data });
const response = (status, data) =>
  instanceOf('http.Response', { url: U, status, ok: status >= 200 && status < 300, headers: { a: 'b' }, rawHeaders: { a: ['b'] }, data });
const request = (options) => ({ cmd: 'httpRequest', client: 5, options });

// A page whose global `client` is a Client of id 5 made by getClient.
async function pageWithClient() {
  const page = newPage();
  const made = api(page, 'http.getClient()');
  await settle();
  reply(page, messages(page).at(-1).callback, 5);
  page.client = await settled(made);
  return page;
}

test('http: getClient', (t) => table(t, newPage(), [
  ['http.getClient()', 'Http', { cmd: 'createClient' }, 5, instanceOf('http.Client', { id: 5 })],
  ['http.getClient({ maxRedirections: 2 })', 'Http', { cmd: 'createClient', options: { maxRedirections: 2 } }, 6,
    instanceOf('http.Client', { id: 6 })],
]));

test('http: Client', async (t) => table(t, await pageWithClient(), [
  [`client.get('${U}')`, 'Http', request({ method: 'GET', url: U, responseType: 2 }),
    nativeResponse(200, '{"a":1}'), response(200, { a: 1 })],
  [`client.get('${U}', { headers: { Accept: 'text/plain' }, responseType: http.ResponseType.Text })`, 'Http',
    request({ method: 'GET', url: U, headers: { Accept: 'text/plain' }, responseType: 2 }),
    nativeResponse(200, '{"a":1}'), response(200, '{"a":1}')],
  [`client.get('${U}', { responseType: http.ResponseType.Binary })`, 'Http', request({ method: 'GET', url: U, responseType: 3 }),
    nativeResponse(200, [1, 2]), response(200, [1, 2])],
  [`client.get('${U}', { method: 'HEAD', responseType: http.ResponseType.JSON })`, 'Http',
    request({ method: 'HEAD', url: U, responseType: 2 }), nativeResponse(200, ''), response(200, {})],
  [`client.post('${U}', http.Body.json({ a: 1 }))`, 'Http',
    request({ method: 'POST', url: U, body: { type: 'Json', payload: { a: 1 } }, responseType: 2 }),
    nativeResponse(201, '[]'), response(201, [])],
  [`client.put('${U}', http.Body.text('t'), { query: { q: '1' } })`, 'Http',
    request({ method: 'PUT', url: U, body: { type: 'Text', payload: 't' }, query: { q: '1' }, responseType: 2 }),
    nativeResponse(204, ''), response(204, {})],
  [`client.patch('${U}', { body: http.Body.json(2) })`, 'Http',
    request({ method: 'PATCH', url: U, body: { type: 'Json', payload: 2 }, responseType: 2 }),
    nativeResponse(200, 'null'), response(200, null)],
  [`client.delete('${U}')`, 'Http', request({ method: 'DELETE', url: U, responseType: 2 }),
    nativeResponse(404, 'Not Found'), response(404, 'Not Found')],
  [`client.get('${U}')`, 'Http', request({ method: 'GET', url: U, responseType: 2 }), nativeResponse(500, ''), response(500, '')],
  [`client.get('${U}')`, 'Http', request({ method: 'GET', url: U, responseType: 2 }), nativeResponse(300, 'see'), response(300, 'see')],
  [`client.request({ method: 'GET', url: '${U}', timeout: 3 })`, 'Http', request({ method: 'GET', url: U, timeout: 3, responseType: 2 }),
    nativeResponse(200, '"x"'), response(200, 'x')],
  [`client.get('${U}')`, 'Http', request({ method: 'GET', url: U, responseType: 2 }),
    fail('url not allowed on the configured scope: ' + U)],
  ['client.drop()', 'Http', { cmd: 'dropClient', client: 5 }, null],
]));

test('http: a JSON request sets the text response type on the caller\'s options', async () => {
  const page = await pageWithClient();
  api(page, `globalThis.o1 = { method: 'GET', url: '${U}' }; globalThis.o2 = { method: 'GET', url: '${U}', responseType: 1 };
    globalThis.o3 = { method: 'GET', url: '${U}', responseType: 3 }; client.request(o1); client.request(o2); client.request(o3);`);
  assert.deepEqual(plain(vm.runInContext('[o1, o2, o3].map((o) => o.responseType)', page)), [2, 2, 3]);
});

test('http: a successful response that is not JSON rejects with the parser\'s reason and advice', async () => {
  const page = await pageWithClient();
  const parserMessage = vm.runInContext("try { JSON.parse('nope{') } catch (e) { e.message }", page);
  await row(page, [`client.get('${U}')`, 'Http', request({ method: 'GET', url: U, responseType: 2 }), nativeResponse(200, 'nope{'),
    fail((e) => {
      assert.equal(Object.prototype.toString.call(e), '[object Error]');
      const head = 'Failed to parse response `nope{` as JSON: ' + parserMessage + ';\n';
      assert.equal(e.message.slice(0, head.length), head);
      assert.match(e.message.slice(head.length),
        /^ *try setting the `responseType` option to `ResponseType\.Text` or `ResponseType\.Binary` if the API does not return a JSON response\.$/);
    })]);
});

test('http: fetch makes one client for the document and sends every request through it', async () => {
  const page = newPage();
  const first = api(page, `http.fetch('${U}')`);
  await settle();
  let sent = postedSince(page, 0).filter((m) => m.__korvelModule === 'Http');
  assert.equal(sent.length, 1);
  expectModuleCall(sent[0], 'Http', { cmd: 'createClient' });
  reply(page, sent[0].callback, 9);
  await settle();
  sent = postedSince(page, 0).filter((m) => m.__korvelModule === 'Http');
  assert.equal(sent.length, 2);
  expectModuleCall(sent[1], 'Http', { cmd: 'httpRequest', client: 9, options: { url: U, method: 'GET', responseType: 2 } });
  reply(page, sent[1].callback, nativeResponse(200, '{"n":1}'));
  response(200, { n: 1 })(await settled(first), page);

  const before = page.posted.length;
  const second = api(page, `http.fetch('${U}', { method: 'POST', body: http.Body.text('t') })`);
  await settle();
  sent = postedSince(page, before);
  assert.equal(sent.length, 1);
  expectModuleCall(sent[0], 'Http', { cmd: 'httpRequest', client: 9,
    options: { url: U, method: 'POST', body: { type: 'Text', payload: 't' }, responseType: 2 } });
  reply(page, sent[0].callback, nativeResponse(200, ''));
  response(200, {})(await settled(second), page);
});

// ---------------------------------------------------------------------------
// notification

test('notification', (t) => table(t, newPage(), [
  ['notification.requestPermission()', 'Notification', { cmd: 'requestNotificationPermission' }, 'denied'],
  ["notification.sendNotification('hi')", 'Notification', { cmd: 'notification', options: { title: 'hi' } }, NONE],
  ["notification.sendNotification({ title: 'T', body: 'B' })", 'Notification',
    { cmd: 'notification', options: { title: 'T', body: 'B' } }, NONE],
]));

test('notification: isPermissionGranted asks the native side only while the permission is "default"', async (t) => {
  for (const [startAnswer, permission, result] of [[true, 'granted', true], [false, 'denied', false], [undefined, 'default', true]]) {
    await t.test(`permission ${permission}`, async () => {
      const page = newPage();
      const start = messages(page).find((m) => m.message?.cmd === 'isNotificationPermissionGranted');
      if (startAnswer !== undefined) reply(page, start.callback, startAnswer);
      await settle();
      assert.equal(vm.runInContext('Notification.permission', page), permission);
      if (permission === 'default') {
        await row(page, ['notification.isPermissionGranted()', 'Notification', { cmd: 'isNotificationPermissionGranted' }, result]);
      } else {
        const before = page.posted.length;
        assert.equal(await settled(api(page, 'notification.isPermissionGranted()')), result);
        assert.deepEqual(postedSince(page, before), []);
      }
    });
  }
});

// ---------------------------------------------------------------------------
// os, path, process

test('os', (t) => table(t, newPage(), [
  ['os.platform()', 'Os', { cmd: 'platform' }, 'linux'],
  ['os.version()', 'Os', { cmd: 'version' }, '6.1.0'],
  ['os.type()', 'Os', { cmd: 'osType' }, 'Linux'],
  ['os.arch()', 'Os', { cmd: 'arch' }, 'x86_64'],
  ['os.tempdir()', 'Os', { cmd: 'tempdir' }, '/tmp'],
  ['os.locale()', 'Os', { cmd: 'locale' }, 'en-US'],
  ['os.locale()', 'Os', { cmd: 'locale' }, null],
]));

test('os.EOL, path.sep and path.delimiter follow the platform the engine reports', () => {
  for (const [appVersion, eol, sep, delimiter] of [
    ['5.0 (X11)', '\n', '/', ':'],
    ['5.0 (Windows NT 10.0; Win64; x64)', '\r\n', '\\', ';'],
  ]) {
    const page = newPage({ appVersion });
    assert.deepEqual([api(page, 'os.EOL'), api(page, 'path.sep'), api(page, 'path.delimiter')], [eol, sep, delimiter], appVersion);
  }
});

test('path', (t) => table(t, newPage(), [
  ...Object.entries(FOLDER_GETTERS).map(([getter, directory]) =>
    [`path.${getter}()`, 'Path', { cmd: 'resolvePath', path: '', directory }, `/dir/${directory}`]),
  ["path.resolveResource('icons/a.png')", 'Path', { cmd: 'resolvePath', path: 'icons/a.png', directory: 17 }, '/opt/k/icons/a.png'],
  ['path.executableDir()', 'Path', { cmd: 'resolvePath', path: '', directory: 9 }, fail('Path Error: unable to determine base dir path')],
  ["path.resolve('a', '../b')", 'Path', { cmd: 'resolve', paths: ['a', '../b'] }, '/home/u/b'],
  ['path.resolve()', 'Path', { cmd: 'resolve', paths: [] }, '/home/u'],
  ["path.join('a', 'b', 'c.txt')", 'Path', { cmd: 'join', paths: ['a', 'b', 'c.txt'] }, 'a/b/c.txt'],
  ["path.normalize('a/./b/../c')", 'Path', { cmd: 'normalize', path: 'a/./b/../c' }, 'a/c'],
  ["path.dirname('/a/b.txt')", 'Path', { cmd: 'dirname', path: '/a/b.txt' }, '/a'],
  ["path.extname('b.txt')", 'Path', { cmd: 'extname', path: 'b.txt' }, 'txt'],
  ["path.isAbsolute('/a')", 'Path', { cmd: 'isAbsolute', path: '/a' }, true],
  ["path.basename('/a/b.txt', '.txt')", 'Path', { cmd: 'basename', path: '/a/b.txt', ext: '.txt' }, 'b'],
  ["path.basename('/a/b.txt')", 'Path', { cmd: 'basename', path: '/a/b.txt' }, 'b.txt'],
]));

test('process', (t) => table(t, newPage(), [
  ['process.exit()', 'Process', { cmd: 'exit', exitCode: 0 }, NONE],
  ['process.exit(3)', 'Process', { cmd: 'exit', exitCode: 3 }, NONE],
  ['process.relaunch()', 'Process', { cmd: 'relaunch' }, NONE],
]));

// ---------------------------------------------------------------------------
// shell

const isChild = (pid) => instanceOf('shell.Child', { pid });

test('shell', (t) => table(t, newPage(), [
  [`shell.open('${U}')`, 'Shell', { cmd: 'open', path: U }, null],
  ["shell.open('/tmp/a.txt', 'xdg-open')", 'Shell', { cmd: 'open', path: '/tmp/a.txt', with: 'xdg-open' }, null],
  ["new shell.Command('sh', ['-c', 'echo hi'], { cwd: '/tmp' }).spawn()", 'Shell',
    { cmd: 'execute', program: 'sh', args: ['-c', 'echo hi'], options: { cwd: '/tmp' }, onEventFn: ID }, 4321, isChild(4321)],
  ["new shell.Command('sh', 'x').spawn()", 'Shell', { cmd: 'execute', program: 'sh', args: ['x'], options: {}, onEventFn: ID }, 1, isChild(1)],
  ["new shell.Command('sh').spawn()", 'Shell', { cmd: 'execute', program: 'sh', args: [], options: {}, onEventFn: ID },
    fail('program not allowed on the configured shell scope: sh')],
  ["shell.Command.sidecar('helper', ['a'], { cwd: '/tmp' }).spawn()", 'Shell',
    { cmd: 'execute', program: 'helper', args: ['a'], options: { cwd: '/tmp', sidecar: true }, onEventFn: ID }, 2, isChild(2)],
  ["new shell.Command('sh').execute()", 'Shell', { cmd: 'execute', program: 'sh', args: [], options: {}, onEventFn: ID },
    fail('program not allowed on the configured shell scope: sh')],
]));

test('shell: a Command holds its program, arguments, options and two output emitters', () => {
  const page = newPage();
  for (const [expr, expected] of [
    ["new shell.Command('sh', 'x')", { program: 'sh', args: ['x'], options: {} }],
    ["new shell.Command('sh')", { program: 'sh', args: [], options: {} }],
    ["new shell.Command('sh', ['a', 'b'], { cwd: '/' })", { program: 'sh', args: ['a', 'b'], options: { cwd: '/' } }],
    ["shell.Command.sidecar('helper')", { program: 'helper', args: [], options: { sidecar: true } }],
  ]) {
    const cmd = api(page, expr);
    assert.ok(cmd instanceof api(page, 'shell.Command'), expr);
    assert.deepEqual(plain({ program: cmd.program, args: cmd.args, options: cmd.options }), expected, expr);
    const Emitter = api(page, 'shell.EventEmitter');
    assert.ok(cmd instanceof Emitter && cmd.stdout instanceof Emitter && cmd.stderr instanceof Emitter, expr);
  }
});

test('shell: spawn freezes the arguments and dispatches child events to the emitters', async () => {
  const page = newPage();
  api(page, `globalThis.got = []; globalThis.cmd = new shell.Command('sh', ['-c', 'x']);
    cmd.stdout.on('data', (l) => got.push('out:' + l));
    cmd.stderr.on('data', (l) => got.push('err:' + l));
    cmd.on('close', (p) => got.push(p));
    cmd.on('error', (e) => got.push('error:' + e));`);
  const { ids: [onEvent] } = await row(page, ['cmd.spawn()', 'Shell',
    { cmd: 'execute', program: 'sh', args: ['-c', 'x'], options: {}, onEventFn: ID }, 77, isChild(77)]);
  assert.equal(vm.runInContext('Object.isFrozen(cmd.args)', page), true);
  reply(page, onEvent, { event: 'Stdout', payload: 'a' });
  reply(page, onEvent, { event: 'Stderr', payload: 'b' });
  reply(page, onEvent, { event: 'Error', payload: 'bad output' });
  reply(page, onEvent, { event: 'Terminated', payload: { code: 0, signal: null } });
  assert.deepEqual(plain(vm.runInContext('got', page)), ['out:a', 'err:b', 'error:bad output', { code: 0, signal: null }]);
});

test('shell: execute collects both streams until the child ends, and rejects on an error event', async () => {
  const page = newPage();
  const done = api(page, "new shell.Command('sh').execute()");
  await settle();
  const onEvent = messages(page).at(-1).message.onEventFn;
  reply(page, messages(page).at(-1).callback, 5);
  await settle();
  for (const e of [['Stdout', 'a'], ['Stderr', 'e'], ['Stdout', 'b'], ['Terminated', { code: 1, signal: null }]]) {
    reply(page, onEvent, { event: e[0], payload: e[1] });
  }
  assert.deepEqual(plain(await settled(done)), { code: 1, signal: null, stdout: 'a\nb', stderr: 'e' });

  const broken = api(page, "new shell.Command('sh').execute()");
  await settle();
  const call = messages(page).at(-1);
  reply(page, call.callback, 6);
  await settle();
  reply(page, call.message.onEventFn, { event: 'Error', payload: 'broken pipe' });
  await assert.rejects(settled(broken), (e) => (typeof e === 'string' ? e : e.message) === 'broken pipe');
});

test('shell: Child', async (t) => {
  const page = newPage();
  const spawned = api(page, "new shell.Command('sh').spawn()");
  await settle();
  reply(page, messages(page).at(-1).callback, 4321);
  page.child = await settled(spawned);
  await table(t, page, [
    ["child.write('hi\\n')", 'Shell', { cmd: 'stdinWrite', pid: 4321, buffer: 'hi\n' }, null],
    ['child.write(new Uint8Array([104, 0, 255]))', 'Shell', { cmd: 'stdinWrite', pid: 4321, buffer: [104, 0, 255] }, null],
    ['child.kill()', 'Shell', { cmd: 'killChild', pid: 4321 }, null],
  ]);
});

test('shell: EventEmitter', () => {
  const page = newPage();
  const got = api(page, `
    var e = new shell.EventEmitter(), log = [], out = [];
    var onX = (v) => log.push('on:' + v);
    e.on('x', onX);
    e.addListener('x', (v) => log.push('add:' + v));
    e.prependListener('x', (v) => log.push('prepend:' + v));
    e.once('x', (v) => log.push('once:' + v));
    e.prependOnceListener('x', (v) => log.push('prependOnce:' + v));
    out.push(e.listenerCount('x'), e.emit('x', 1), e.listenerCount('x'), log.splice(0));
    e.off('x', onX);
    out.push(e.emit('x', 2), log.splice(0));
    var onY = (v) => log.push('y:' + v);
    e.addListener('y', onY);
    e.removeListener('y', onY);
    out.push(e.emit('y', 3), e.listenerCount('y'));
    e.removeAllListeners('x');
    out.push(e.emit('x', 4), e.listenerCount('x'), log.splice(0));
    out`);
  assert.deepEqual(plain(got), [
    5, true, 3, ['prependOnce:1', 'prepend:1', 'on:1', 'add:1', 'once:1'],
    true, ['prepend:2', 'add:2'],
    false, 0,
    false, 0, [],
  ]);
});

// ---------------------------------------------------------------------------
// updater

test('updater: checkUpdate waits for update events that nothing but a page raises', async (t) => {
  for (const [name, start, announced, event, payload, outcome] of [
    ['update available', 'updater.checkUpdate()', 'korvel://update', 'korvel://update-available', { version: '3.1.0' },
      { manifest: { version: '3.1.0' }, shouldUpdate: true }],
    ['up to date', 'updater.checkUpdate()', 'korvel://update', 'korvel://update-status', { status: 'UPTODATE' }, { shouldUpdate: false }],
    ['check failed', 'updater.checkUpdate()', 'korvel://update', 'korvel://update-status', { error: 'offline' }, 'rejected'],
    ['installed', 'updater.installUpdate()', 'korvel://update-install', 'korvel://update-status', { status: 'DONE' }, 'resolved'],
    ['install failed', 'updater.installUpdate()', 'korvel://update-install', 'korvel://update-status', { error: 'disk full' }, 'rejected'],
  ]) {
    await t.test(name, async () => {
      const page = newPage();
      const serve = nativeEvents(page);
      const promise = api(page, start);
      await serve();
      assert.deepEqual(eventCalls(messages(page), 'emit').map((m) => m.event), [announced]);
      assert.equal(await stateAfterTick(promise), 'pending');
      // A status that settles nothing.
      api(page, "event.emit('korvel://update-status', { status: 'PENDING' })");
      await serve();
      assert.equal(await stateAfterTick(promise), 'pending');
      api(page, `event.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)})`);
      await serve();
      if (outcome === 'rejected' || outcome === 'resolved') assert.equal(await stateAfterTick(promise), outcome);
      else assert.deepEqual(plain(await settled(promise)), outcome);
    });
  }
});

test('updater: onUpdaterEvent passes each status payload to the handler', async () => {
  const page = newPage();
  const serve = nativeEvents(page);
  api(page, 'globalThis.got = []; updater.onUpdaterEvent((s) => got.push(s))');
  await serve();
  assert.deepEqual(eventCalls(messages(page), 'listen').map((m) => m.event), ['korvel://update-status']);
  fire(page, 'korvel://update-status', { status: 'PENDING' });
  fire(page, 'korvel://update-status', { status: 'ERROR', error: 'x' });
  assert.deepEqual(plain(vm.runInContext('got', page)), [{ status: 'PENDING' }, { status: 'ERROR', error: 'x' }]);
});

// ---------------------------------------------------------------------------
// window

const manage = (type, payload, label = 'main') =>
  ({ cmd: 'manage', data: { label, cmd: payload === undefined ? { type } : { type, payload } } });
const monitor = { name: 'DP-1', scaleFactor: 1.5, position: { x: -1920, y: 0 }, size: { width: 1920, height: 1080 } };
const isMonitor = (v, page) => {
  assert.equal(v.name, 'DP-1');
  assert.equal(v.scaleFactor, 1.5);
  physicalPosition(-1920, 0)(v.position, page);
  physicalSize(1920, 1080)(v.size, page);
};

test('window: the current window and the window list come from the window metadata', () => {
  const page = newPage({ windows: ['main', 'other'] });
  assert.equal(api(page, 'window.appWindow.label'), 'main');
  assert.ok(api(page, 'window.appWindow instanceof window.WindowManager'));
  assert.equal(api(page, 'window.getCurrent().label'), 'main');
  assert.ok(api(page, 'window.getCurrent() instanceof window.WindowManager'));
  assert.deepEqual(plain(api(page, 'window.getAll().map((w) => w.label)')), ['main', 'other']);
  assert.ok(api(page, 'window.getAll().every((w) => w instanceof window.WindowManager)'));
  assert.equal(api(page, "window.WebviewWindow.getByLabel('other').label"), 'other');
  assert.equal(api(page, "window.WebviewWindow.getByLabel('nope')"), null);
  assert.deepEqual(page.warned, []);
});

test('window: without window metadata appWindow is "main" and a warning says so', () => {
  const page = newPage({ windows: null });
  assert.equal(api(page, 'window.appWindow.label'), 'main');
  assert.equal(page.warned.length, 1);
  assert.match(page.warned[0], /appWindow/);
  assert.match(page.warned[0], /main/);
});

test('window: the queries', (t) => table(t, newPage({ windows: ['main', 'other'] }), [
  ['window.appWindow.scaleFactor()', 'Window', manage('scaleFactor'), 1.5],
  ['window.appWindow.innerPosition()', 'Window', manage('innerPosition'), { x: 10, y: -20 }, physicalPosition(10, -20)],
  ['window.appWindow.outerPosition()', 'Window', manage('outerPosition'), { x: 2, y: 4 }, physicalPosition(2, 4)],
  ['window.appWindow.innerSize()', 'Window', manage('innerSize'), { width: 1920, height: 1350 }, physicalSize(1920, 1350)],
  ['window.appWindow.outerSize()', 'Window', manage('outerSize'), { width: 1930, height: 1400 }, physicalSize(1930, 1400)],
  ['window.appWindow.isFullscreen()', 'Window', manage('isFullscreen'), false],
  ['window.appWindow.isMinimized()', 'Window', manage('isMinimized'), false],
  ['window.appWindow.isMaximized()', 'Window', manage('isMaximized'), true],
  ['window.appWindow.isFocused()', 'Window', manage('isFocused'), true],
  ['window.appWindow.isDecorated()', 'Window', manage('isDecorated'), true],
  ['window.appWindow.isResizable()', 'Window', manage('isResizable'), true],
  ['window.appWindow.isMaximizable()', 'Window', manage('isMaximizable'), true],
  ['window.appWindow.isMinimizable()', 'Window', manage('isMinimizable'), false],
  ['window.appWindow.isClosable()', 'Window', manage('isClosable'), true],
  ['window.appWindow.isVisible()', 'Window', manage('isVisible'), true],
  ['window.appWindow.title()', 'Window', manage('title'), 'Korvel'],
  ['window.appWindow.currentMonitor()', 'Window', manage('currentMonitor'), monitor, anything],
  ['window.appWindow.primaryMonitor()', 'Window', manage('primaryMonitor'), null, anything],
  ['window.appWindow.availableMonitors()', 'Window', manage('availableMonitors'), [monitor], anything],
  ['window.appWindow.theme()', 'Window', manage('theme'), 'dark'],
  ["window.getAll()[1].title()", 'Window', manage('title', undefined, 'other'), 'Other'],
  ["window.getAll()[1].isVisible()", 'Window', manage('isVisible', undefined, 'other'),
    fail('webview not found: invalid label or it was closed')],
  ['window.appWindow.innerPosition().then((p) => p.toLogical(2))', 'Window', manage('innerPosition'), { x: 10, y: -20 },
    instanceOf('window.LogicalPosition', { type: 'Logical', x: 5, y: -10 })],
  ['window.appWindow.innerSize().then((s) => s.toLogical(1.5))', 'Window', manage('innerSize'), { width: 1920, height: 1350 },
    instanceOf('window.LogicalSize', { type: 'Logical', width: 1280, height: 900 })],
]));

test('window: the monitor functions', (t) => table(t, newPage(), [
  ['window.currentMonitor()', 'Window', { cmd: 'manage', data: { cmd: { type: 'currentMonitor' } } }, monitor, isMonitor],
  ['window.currentMonitor()', 'Window', { cmd: 'manage', data: { cmd: { type: 'currentMonitor' } } }, null, null],
  ['window.primaryMonitor()', 'Window', { cmd: 'manage', data: { cmd: { type: 'primaryMonitor' } } }, monitor, isMonitor],
  ['window.primaryMonitor()', 'Window', { cmd: 'manage', data: { cmd: { type: 'primaryMonitor' } } }, null, null],
  ['window.availableMonitors()', 'Window', { cmd: 'manage', data: { cmd: { type: 'availableMonitors' } } }, [monitor, monitor],
    (v, page) => { assert.equal(v.length, 2); v.forEach((m) => isMonitor(m, page)); }],
]));

test('window: operations send their payloads and are refused', (t) => table(t, newPage(), [
  ['window.appWindow.center()', 'Window', manage('center'), fail(refused('window > center'))],
  ['window.appWindow.requestUserAttention()', 'Window', manage('requestUserAttention', null), fail(refused('window > requestUserAttention'))],
  ['window.appWindow.requestUserAttention(window.UserAttentionType.Critical)', 'Window',
    manage('requestUserAttention', { type: 'Critical' }), fail(refused('window > requestUserAttention'))],
  ['window.appWindow.requestUserAttention(window.UserAttentionType.Informational)', 'Window',
    manage('requestUserAttention', { type: 'Informational' }), fail(refused('window > requestUserAttention'))],
  ["window.appWindow.setTitle('T')", 'Window', manage('setTitle', 'T'), fail(refused('window > setTitle'))],
  ['window.appWindow.setResizable(false)', 'Window', manage('setResizable', false), fail(refused('window > setResizable'))],
  ['window.appWindow.toggleMaximize()', 'Window', manage('toggleMaximize'),
    fail(refused('window > maximize and window > unmaximize'))],
  ['window.appWindow.close()', 'Window', manage('close'), fail(refused('window > close'))],
  ['window.appWindow.setAlwaysOnTop(true)', 'Window', manage('setAlwaysOnTop', true), fail(refused('window > setAlwaysOnTop'))],
  ['window.appWindow.setSize(new window.LogicalSize(800, 600))', 'Window',
    manage('setSize', { type: 'Logical', data: { width: 800, height: 600 } }), fail(refused('window > setSize'))],
  ['window.appWindow.setSize(new window.PhysicalSize(1920, 1350))', 'Window',
    manage('setSize', { type: 'Physical', data: { width: 1920, height: 1350 } }), fail(refused('window > setSize'))],
  ["window.appWindow.setSize({ type: 'Logical', width: 5, height: 6 })", 'Window',
    manage('setSize', { type: 'Logical', data: { width: 5, height: 6 } }), fail(refused('window > setSize'))],
  ['window.appWindow.setMinSize()', 'Window', manage('setMinSize', null), fail(refused('window > setMinSize'))],
  ['window.appWindow.setMaxSize(new window.LogicalSize(2, 3))', 'Window',
    manage('setMaxSize', { type: 'Logical', data: { width: 2, height: 3 } }), fail(refused('window > setMaxSize'))],
  ['window.appWindow.setPosition(new window.LogicalPosition(1, 2))', 'Window',
    manage('setPosition', { type: 'Logical', data: { x: 1, y: 2 } }), fail(refused('window > setPosition'))],
  ['window.appWindow.setCursorPosition(new window.PhysicalPosition(3, 4))', 'Window',
    manage('setCursorPosition', { type: 'Physical', data: { x: 3, y: 4 } }), fail(refused('window > setCursorPosition'))],
  ["window.appWindow.setIcon('icons/a.png')", 'Window', manage('setIcon', { icon: 'icons/a.png' }), fail(refused('window > setIcon'))],
  ['window.appWindow.setIcon(new Uint8Array([137, 80]))', 'Window', manage('setIcon', { icon: [137, 80] }), fail(refused('window > setIcon'))],
  ["window.appWindow.setCursorIcon('hand')", 'Window', manage('setCursorIcon', 'hand'), fail(refused('window > setCursorIcon'))],
  ['window.appWindow.startDragging()', 'Window', manage('startDragging'), fail(refused('window > startDragging'))],
]));

test('window: sizes and positions of the wrong kind reject without sending', async (t) => {
  const page = newPage();
  for (const [expr, text] of [
    ['window.appWindow.setSize({ width: 1 })', SIZE_TEXT],
    ['window.appWindow.setSize()', SIZE_TEXT],
    ["window.appWindow.setMinSize({ type: 'Weird', width: 1, height: 1 })", SIZE_TEXT],
    ['window.appWindow.setMaxSize({ width: 1 })', SIZE_TEXT],
    ['window.appWindow.setPosition({ x: 1, y: 2 })', POSITION_TEXT],
    ['window.appWindow.setPosition()', POSITION_TEXT],
    ['window.appWindow.setCursorPosition({ x: 1 })', POSITION_TEXT],
  ]) {
    await t.test(expr, async () => {
      const before = page.posted.length;
      const outcome = await settled(Promise.resolve(api(page, expr))).then(() => 'resolved', (e) => e);
      rejectedWith(text)(outcome);
      assert.deepEqual(postedSince(page, before), []);
    });
  }
});

test('window: onCloseRequested hands over a CloseRequestedEvent and closes unless it was prevented', async (t) => {
  for (const [name, handler, closes] of [
    ['not prevented', '(e) => { got.push(e); }', true],
    ['prevented', '(e) => { got.push(e); e.preventDefault(); }', false],
    ['prevented after an await', 'async (e) => { got.push(e); await new Promise((r) => setTimeout(r, 5)); e.preventDefault(); }', false],
  ]) {
    await t.test(name, async () => {
      const page = newPage();
      const serve = nativeEvents(page);
      api(page, `globalThis.got = []; window.appWindow.onCloseRequested(${handler})`);
      await serve();
      const [listen] = eventCalls(messages(page), 'listen');
      assert.deepEqual(listen, fillIds({ cmd: 'listen', event: 'korvel://close-requested', windowLabel: 'main', handler: ID }, listen, []));
      const before = page.posted.length;
      fire(page, 'korvel://close-requested');
      await sleep(20);
      const e = vm.runInContext('got[0]', page);
      assert.ok(e instanceof api(page, 'window.CloseRequestedEvent'));
      assert.deepEqual([e.event, e.windowLabel, e.id], ['korvel://close-requested', 'main', 1000]);
      assert.equal(e.isPreventDefault(), !closes);
      const sent = postedSince(page, before);
      assert.equal(sent.length, closes ? 1 : 0, JSON.stringify(sent));
      if (closes) expectModuleCall(sent[0], 'Window', manage('close'));
    });
  }
});

test('window: onFocusChanged and onFileDropEvent listen to their events and remove them all at once', async (t) => {
  for (const [fn, fired, received] of [
    ['onFocusChanged', [['korvel://focus', null], ['korvel://blur', null]], [true, false]],
    ['onFileDropEvent',
      [['korvel://file-drop', ['/a', '/b']], ['korvel://file-drop-hover', ['/c']], ['korvel://file-drop-cancelled', null]],
      [{ type: 'drop', paths: ['/a', '/b'] }, { type: 'hover', paths: ['/c'] }, { type: 'cancel' }]],
  ]) {
    await t.test(fn, async () => {
      const page = newPage();
      const serve = nativeEvents(page);
      api(page, `globalThis.got = []; window.appWindow.${fn}((e) => got.push(e.payload)).then((f) => { globalThis.stop = f; })`);
      await serve();
      const listens = eventCalls(messages(page), 'listen');
      assert.deepEqual(listens.map((m) => [m.event, m.windowLabel]).sort(), fired.map(([e]) => [e, 'main']).sort());
      for (const [event, payload] of fired) fire(page, event, payload);
      assert.deepEqual(plain(vm.runInContext('got', page)), received);

      const before = page.posted.length;
      vm.runInContext('stop()', page);
      await serve();
      const unlistens = eventCalls(postedSince(page, before), 'unlisten');
      assert.deepEqual(unlistens.map((m) => m.event).sort(), fired.map(([e]) => e).sort());
      for (const [event, payload] of fired) fire(page, event, payload);
      assert.equal(vm.runInContext('got.length', page), received.length);
    });
  }
});

test('window: the other event functions convert or pass on the payload', async (t) => {
  for (const [fn, event, payload, checkPayload] of [
    ['onResized', 'korvel://resize', { width: 800, height: 600 }, physicalSize(800, 600)],
    ['onMoved', 'korvel://move', { x: -5, y: 7 }, physicalPosition(-5, 7)],
    ['onScaleChanged', 'korvel://scale-change', { scaleFactor: 2, size: { width: 2, height: 4 } },
      (v) => assert.deepEqual(plain(v), { scaleFactor: 2, size: { width: 2, height: 4 } })],
    ['onThemeChanged', 'korvel://theme-changed', 'light', (v) => assert.equal(v, 'light')],
    ['onMenuClicked', 'korvel://menu', 'quit', (v) => assert.equal(v, 'quit')],
  ]) {
    await t.test(fn, async () => {
      const page = newPage();
      const serve = nativeEvents(page);
      api(page, `globalThis.got = []; window.appWindow.${fn}((e) => got.push(e))`);
      await serve();
      assert.deepEqual(eventCalls(messages(page), 'listen').map((m) => [m.event, m.windowLabel]), [[event, 'main']]);
      fire(page, event, payload);
      const e = vm.runInContext('got[0]', page);
      assert.deepEqual([e.event, e.windowLabel], [event, 'main']);
      checkPayload(e.payload, page);
    });
  }
});

test('window: a handle sends its label with listen, once and emit', (t) => {
  const page = newPage();
  vm.runInContext("globalThis.h = new window.__KORVEL__.window.WebviewWindowHandle('x')", page);
  return table(t, page, [
    ["h.emit('saved', 1)", 'Event', { cmd: 'emit', event: 'saved', windowLabel: 'x', payload: 1 }, null],
    ["h.listen('saved', () => {})", 'Event', { cmd: 'listen', event: 'saved', windowLabel: 'x', handler: ID }, 3, isFunction],
    ["h.once('saved', () => {})", 'Event', { cmd: 'listen', event: 'saved', windowLabel: 'x', handler: ID }, 4, isFunction],
  ]);
});

test('window: a handle keeps the created and error events to itself', async () => {
  const page = newPage();
  api(page, `globalThis.got = []; globalThis.h = new window.WebviewWindowHandle('x');
    h.listen('korvel://created', (e) => got.push(e)); h.once('korvel://error', (e) => got.push(e));
    h.emit('korvel://created', { a: 1 }); h.emit('korvel://error', 'boom');`);
  await settle();
  assert.deepEqual(messages(page).filter((m) => m.__korvelModule === 'Event'), []);
  assert.deepEqual(plain(vm.runInContext('got', page)), [
    { event: 'korvel://created', id: -1, windowLabel: 'x', payload: { a: 1 } },
    { event: 'korvel://error', id: -1, windowLabel: 'x', payload: 'boom' },
  ]);
});

test('window: a new WebviewWindow asks for creation and reports the refusal to its own error listeners', async () => {
  const page = newPage();
  const before = page.posted.length;
  api(page, `globalThis.got = []; globalThis.w = new window.WebviewWindow('x', { url: 'b.html' });
    w.once('korvel://error', (e) => got.push(e)); w.once('korvel://created', (e) => got.push(e));`);
  await settle();
  const sent = postedSince(page, before);
  assert.equal(sent.length, 1);
  expectModuleCall(sent[0], 'Window', { cmd: 'createWebview', data: { options: { label: 'x', url: 'b.html' } } });
  assert.equal(api(page, 'w.label'), 'x');
  reply(page, sent[0].error, refused('window > create'));
  await settle();
  assert.deepEqual(plain(vm.runInContext('got', page)),
    [{ event: 'korvel://error', id: -1, windowLabel: 'x', payload: refused('window > create') }]);
  assert.equal(page.posted.length, before + 1);

  // The simplest form and the one that skips creation.
  api(page, "new window.WebviewWindow('y', {}); new window.WebviewWindow('z', { skip: true })");
  const more = postedSince(page, before + 1);
  assert.equal(more.length, 1);
  expectModuleCall(more[0], 'Window', { cmd: 'createWebview', data: { options: { label: 'y' } } });
});

test('window: getFocusedWindow asks each window in turn', async (t) => {
  for (const [answers, focused] of [[[false, true], 'other'], [[true], 'main'], [[false, false], null]]) {
    await t.test(`answers ${answers}`, async () => {
      const page = newPage({ windows: ['main', 'other'] });
      let seen = page.posted.length;
      const found = api(page, 'window.WebviewWindow.getFocusedWindow()');
      const asked = [];
      for (;;) {
        await settle();
        const sent = postedSince(page, seen);
        seen = page.posted.length;
        if (sent.length === 0) break;
        for (const m of sent) {
          assert.deepEqual(m.message, manage('isFocused', undefined, m.message.data.label));
          reply(page, m.callback, answers[asked.length]);
          asked.push(m.message.data.label);
        }
      }
      assert.deepEqual(asked, ['main', 'other'].slice(0, answers.length));
      const w = await settled(found);
      assert.equal(w === null ? null : w.label, focused);
    });
  }
});
