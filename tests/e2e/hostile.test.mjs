// A hostile page in the real engine: it asks for what the scopes must not give
// it (to wipe or carry off folders whose contents the file scope does not
// cover, the engine's own data, every key the user types) and for files too
// large to answer. Each request ends in a clear error text, nothing on the disk
// changes, and the shell goes on answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { page, startShell, useDisplayAndServer, windowsBuild } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

const GiB = 1024 ** 3;

// Runs `rows` ([row name, module, message] triples) one after the other and
// reports each row's outcome as { ok: value } or { error: text }.
let rows = [];
const env = useDisplayAndServer({
  '/rows': (req, res) => res.end(JSON.stringify(rows)),
  // 100 MiB of NUL bytes: as a JSON string six characters each ("\\u0000"),
  // 629,145,600 in all, past V8's longest string (536,870,888).
  '/nuls': (req, res) => {
    res.setHeader('content-type', 'text/plain');
    const chunk = Buffer.alloc(1 << 20);
    let left = 100;
    const more = () => {
      while (left > 0) {
        left--;
        if (!res.write(chunk)) return res.once('drain', more);
      }
      res.end();
    };
    more();
  },
  '/longer-than-v8': page(String.raw`
    const K = window.__KORVEL__;
    const long = await K.http.fetch(location.origin + '/nuls', { responseType: K.http.ResponseType.Text })
      .then((r) => ({ length: r.data.length }), (error) => ({ error: String(error) }));
    report('longer-than-v8', { long, name: await K.app.getName() });`),
  '/hostile': page(String.raw`
    const rows = await (await fetch('/rows')).json();
    const out = {};
    for (const [row, module, message] of rows) {
      out[row] = await window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: module, message })
        .then((ok) => ({ ok }), (error) => ({ error }));
    }
    report('hostile', out);`),
});

test('a hostile page is refused what the scopes do not cover, and huge files end in an error, not a crash', async () => {
  const home = makeHome();
  try {
    const h = (...names) => path.join(home.home, ...names);
    fs.mkdirSync(h('Documents', 'sub'), { recursive: true });
    fs.writeFileSync(h('Documents', 'sub', 'deep.txt'), 'deep');
    fs.mkdirSync(h('.ssh'));
    fs.writeFileSync(h('.ssh', 'id_rsa'), 'key');
    fs.mkdirSync(h('Empty'));
    // Sparse files: no room taken on the disk. Read whole, their bytes as a JSON
    // array would be longer than the engine's longest string.
    const huge = h('huge.bin');
    fs.writeFileSync(huge, '');
    fs.truncateSync(huge, 64 * GiB);
    const text = h('huge.txt');
    fs.writeFileSync(text, '');
    fs.truncateSync(text, 3 * GiB);
    // The engine's data folder, named by the test shell's identifier. On the
    // Windows build it is under the local application data, and the fake
    // runtime keeps nothing there: the test makes it as WebView2 would.
    const engineData = windowsBuild ? h('AppData', 'Local', 'com.korvel.app.e2e')
      : path.join(home.data, 'com.korvel.app.e2e');
    if (windowsBuild) fs.mkdirSync(path.join(engineData, 'EBWebView'), { recursive: true });

    const inHome = (message) => ({ ...message, options: { ...message.options, dir: 11 } });
    rows = [
      ['wipe Documents', 'Fs', inHome({ cmd: 'removeDir', path: 'Documents', options: { recursive: true } })],
      ['carry off .ssh', 'Fs', inHome({ cmd: 'renameFile', oldPath: '.ssh', newPath: 'keys' })],
      ['wipe the engine data', 'Fs', { cmd: 'removeDir', path: home.win(engineData), options: { recursive: true } }],
      ['move the engine data', 'Fs', { cmd: 'renameFile', oldPath: home.win(engineData), newPath: home.win(h('engine')) }],
      ['remove an empty folder', 'Fs', inHome({ cmd: 'removeDir', path: 'Empty', options: { recursive: true } })],
      ['read a huge file', 'Fs', inHome({ cmd: 'readFile', path: 'huge.bin' })],
      ['read a huge text', 'Fs', inHome({ cmd: 'readTextFile', path: 'huge.txt' })],
      ['log every A', 'GlobalShortcut', { cmd: 'register', shortcut: 'A', handler: 1 }],
      ['log every Enter', 'GlobalShortcut', { cmd: 'registerAll', shortcuts: ['Enter', 'Space'], handler: 1 }],
      ['is A registered', 'GlobalShortcut', { cmd: 'isRegistered', shortcut: 'A' }],
      ['afterwards', 'Fs', inHome({ cmd: 'exists', path: 'huge.bin' })],
    ];

    const shell = startShellWithEnv(`${env.server.origin}/hostile`, env.display, home.env);
    let r, ended;
    try {
      r = await reportOf(env.server, shell, 'hostile', 60000);
    } finally {
      ended = await shell.stop();
      env.server.reports.clear();
    }
    const notAllowed = (p) => ({ error: `path not allowed on the configured scope: ${home.win(p)}` });
    const noModifier = (t) => ({ error: `[AcceleratorParseError]: No modifier in "${t}": without Ctrl, Alt, Shift ` +
      'or Super only F1 to F24 and the media keys may be registered' });
    const tooLarge = (p, size) => ({ error: `path: ${home.win(p)}: the file is too large to send to the page (${size} bytes)` });
    assert.deepEqual(r, {
      'wipe Documents': notAllowed(h('Documents', 'sub')),
      'carry off .ssh': notAllowed(h('.ssh')),
      'wipe the engine data': notAllowed(engineData),
      'move the engine data': notAllowed(engineData),
      'remove an empty folder': { ok: null },
      'read a huge file': tooLarge(huge, 64 * GiB),
      'read a huge text': tooLarge(text, 3 * GiB),
      'log every A': noModifier('A'),
      'log every Enter': noModifier('Enter'),
      'is A registered': { ok: false },
      afterwards: { ok: true },
    });
    assert.equal(ended.code, 0, 'exit status of the shell');
    assert.equal(fs.readFileSync(h('Documents', 'sub', 'deep.txt'), 'utf8'), 'deep');
    assert.equal(fs.readFileSync(h('.ssh', 'id_rsa'), 'utf8'), 'key');
    assert.ok(fs.statSync(engineData).isDirectory(), 'the engine data folder is still there');
  } finally {
    home.remove();
  }
});

test('a reply longer than the page engine\'s longest string is answered with an error', {
  // JavaScriptCore's longest string (2^31 - 1) holds this reply; V8's, the
  // WebView2 page's, does not.
  skip: windowsBuild ? false : 'Linux build: WebKitGTK holds a string of this length',
}, async () => {
  const shell = startShell(`${env.server.origin}/longer-than-v8`, env.display);
  try {
    const r = await reportOf(env.server, shell, 'longer-than-v8', 120000);
    // Refused as it is read: a body past the bytes whose text could fit in
    // V8's longest string (six characters a byte at most) is never kept.
    const m = /^Network Error: error reading response body for url \(.*\/nuls\): the response body is longer than (\d+) bytes, the most this request takes$/
      .exec(r.long.error ?? '');
    assert.ok(m, JSON.stringify(r.long));
    assert.ok(Number(m[1]) * 6 <= 2 ** 29 - 24 && Number(m[1]) * 6 > 2 ** 29 - 24 - 1024, m[1]);
    assert.equal(r.name, 'Korvel', 'the page is still answered');
  } finally {
    await shell.stop();
    env.server.reports.clear();
  }
});
