// The global API object in the real shell: each namespace's main path through
// the modules this build has, the refusals this program makes, and the
// "not implemented" answer of modules not built yet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { page, useDisplayAndServer, windowsBuild } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

// Each row runs in the page and reports { ok: value } or { err: text }.
// Values that JSON cannot carry as they are (byte arrays, handles) are
// turned into plain ones by the row itself.
const rowsBody = String.raw`
  const K = window.__KORVEL__;
  const Home = K.fs.BaseDirectory.Home;
  const origin = location.origin;
  const rows = {
    'app.getName': () => K.app.getName(),
    'app.getVersion': () => K.app.getVersion(),
    'app.getKorvelVersion': () => K.app.getKorvelVersion(),
    'app.show': () => K.app.show(),
    'cli.getMatches': () => K.cli.getMatches(),
    'os.platform': () => K.os.platform(),
    'os.type': () => K.os.type(),
    'os.EOL': () => K.os.EOL,
    'path.join': () => K.path.join('a', 'b'),
    'path.homeDir': () => K.path.homeDir(),
    'path.basename': () => K.path.basename('x/report.pdf', '.pdf'),
    'path.sep': () => K.path.sep + K.path.delimiter,
    'fs.writeTextFile': () => K.fs.writeTextFile('api.txt', 'h\u00e9', { dir: Home }),
    'fs.readTextFile': () => K.fs.readTextFile('api.txt', { dir: Home }),
    'fs.readBinaryFile': () => K.fs.readBinaryFile('api.txt', { dir: Home })
      .then((b) => ({ uint8: b instanceof Uint8Array, bytes: Array.from(b) })),
    // Every byte value, in an order where neighbours differ in their digits' count.
    'fs.writeBinaryFile': () => K.fs.writeBinaryFile({ path: 'api.bin',
      contents: new Uint8Array(512).map((v, i) => (i * 37 + (i >> 8)) % 256).buffer }, { dir: Home }),
    'fs.copyFile': () => K.fs.copyFile('api.bin', 'copy.bin', { dir: Home }),
    'fs.renameFile': () => K.fs.renameFile('copy.bin', 'moved.bin', { dir: Home }),
    'fs.createDir': () => K.fs.createDir('sub', { dir: Home }),
    'fs.readDir': () => K.fs.readDir('sub', { dir: Home }),
    'fs.removeDir': () => K.fs.removeDir('sub', { dir: Home }),
    'fs.removeFile': () => K.fs.removeFile('moved.bin', { dir: Home }),
    'fs.exists': () => K.fs.exists('moved.bin', { dir: Home }),
    'fs.outside': () => K.fs.readTextFile('/etc/hostname'),
    'http.fetch': () => K.http.fetch(origin + '/json').then((r) => ({ status: r.status, ok: r.ok, data: r.data })),
    'http.fetchEmpty': () => K.http.fetch(origin + '/empty').then((r) => r.data),
    'http.fetchNotJson': () => K.http.fetch(origin + '/notjson'),
    'http.fetchFailedText': () => K.http.fetch(origin + '/missing').then((r) => ({ ok: r.ok, data: r.data })),
    'http.client': async () => {
      const client = await K.http.getClient();
      const r = await client.post(origin + '/echo', K.http.Body.json({ a: [1, 'x'] }), { responseType: K.http.ResponseType.Text });
      await client.drop();
      return { isClient: client instanceof K.http.Client, data: r.data };
    },
    'event.listen': async () => {
      let resolveSeen;
      const seen = new Promise((r) => (resolveSeen = r));
      const unlisten = await K.event.listen('api-test', (e) => resolveSeen(e.payload));
      await K.event.emit('api-test', { n: 1 });
      const payload = await seen;
      await unlisten();
      return payload;
    },
    'window.appWindow': () => ({ label: K.window.appWindow.label, all: K.window.getAll().map((w) => w.label),
      current: K.window.getCurrent().label, byLabel: K.window.WebviewWindow.getByLabel('nope') }),
    'window.title': () => K.window.appWindow.title(),
    'window.setTitle': () => K.window.appWindow.setTitle('changed'),
    'window.setSize': () => K.window.appWindow.setSize(new K.window.LogicalSize(800, 600)),
    'window.create': () => new Promise((resolve) => {
      const w = new K.window.WebviewWindow('second', { url: 'about:blank' });
      w.once('korvel://error', (e) => resolve({ id: e.id, label: e.windowLabel, payload: e.payload }));
    }),
    'updater.checkUpdate': async () => {
      const pending = K.updater.checkUpdate();
      const early = await Promise.race([pending.then(() => 'settled'), new Promise((r) => setTimeout(() => r('pending'), 300))]);
      await K.event.emit('korvel://update-status', { status: 'UPTODATE' });
      return { early, later: await pending };
    },
    'clipboard.readText': () => K.clipboard.readText(),
    'dialog.open': () => K.dialog.open({ multiple: null }),
    'globalShortcut.isRegistered': () => K.globalShortcut.isRegistered('Ctrl+A'),
    'notification.isPermissionGranted': () => K.notification.isPermissionGranted(),
    'process.exit': () => K.process.exit('now'),
    'shell.open': () => K.shell.open('file:///etc/hostname'),
    'shell.execute': () => new K.shell.Command('sh', ['-c', 'echo hi']).execute(),
    'invoke': () => K.invoke === K.korvel.invoke,
  };
  const out = {};
  for (const [name, row] of Object.entries(rows)) {
    try {
      out[name] = { ok: await row() };
    } catch (e) {
      out[name] = { err: e instanceof Error ? e.message : String(e) };
    }
  }
  report('rows', out);`;

const pages = {
  '/api': page(rowsBody),
  '/json': (req, res) => { res.setHeader('content-type', 'application/json'); res.end('{"a":1}'); },
  '/empty': (req, res) => res.end(''),
  '/notjson': (req, res) => res.end('nope'),
  '/missing': (req, res) => { res.statusCode = 404; res.end('not here'); },
  '/echo': (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => res.end(body));
  },
};

const env = useDisplayAndServer(pages);

test('every namespace of the API object reaches its module, or is refused as this program refuses it', async () => {
  const home = makeHome();
  const shell = startShellWithEnv(env.server.origin + '/api', env.display, home.env);
  try {
    const r = await reportOf(env.server, shell, 'rows', 60000);
    const ok = (name) => { assert.ok('ok' in r[name], `${name}: ${JSON.stringify(r[name])}`); return r[name].ok; };
    const err = (name) => { assert.ok('err' in r[name], `${name}: ${JSON.stringify(r[name])}`); return r[name].err; };

    assert.equal(ok('app.getName'), 'Korvel');
    assert.match(ok('app.getVersion'), /^\d+\.\d+\.\d+/);
    assert.equal(typeof ok('app.getKorvelVersion'), 'string');
    assert.match(err('app.show'), /^'app > show' not in the allowlist/);
    assert.match(err('cli.getMatches'), /^The `Cli` module is not enabled/);
    // The Os module answers for the system the program runs on.
    assert.equal(ok('os.platform'), windowsBuild ? 'win32' : 'linux');
    assert.equal(ok('os.type'), windowsBuild ? 'Windows_NT' : 'Linux');
    assert.equal(ok('os.EOL'), windowsBuild ? '\r\n' : '\n');

    assert.equal(ok('path.join'), 'a\\b');
    assert.equal(ok('path.homeDir'), home.win(home.home) + '\\');
    assert.equal(ok('path.basename'), 'report');
    // The separator and the list delimiter are the system's.
    assert.equal(ok('path.sep'), windowsBuild ? '\\;' : '/:');

    assert.equal(ok('fs.writeTextFile'), null);
    assert.equal(ok('fs.readTextFile'), 'h\u00e9');
    assert.deepEqual(ok('fs.readBinaryFile'), { uint8: true, bytes: [104, 195, 169] });
    assert.equal(ok('fs.writeBinaryFile'), null);
    assert.deepEqual([...fs.readFileSync(path.join(home.home, 'api.bin'))], Array.from({ length: 512 }, (v, i) => (i * 37 + (i >> 8)) % 256));
    for (const name of ['fs.copyFile', 'fs.renameFile', 'fs.createDir', 'fs.removeDir', 'fs.removeFile']) assert.equal(ok(name), null, name);
    assert.deepEqual(ok('fs.readDir'), []);
    // Wine keeps a file's streams (the mark of the web files written for a
    // page carry, "NAME:Zone.Identifier") as files of their own beside it,
    // which stay when their file is moved or removed: not the program's files.
    const listed = fs.readdirSync(home.home).filter((n) => !n.startsWith('.'));
    assert.deepEqual((windowsBuild ? listed.filter((n) => !n.endsWith(':Zone.Identifier')) : listed).sort(),
      ['api.bin', 'api.txt']);
    assert.equal(ok('fs.exists'), false);
    assert.match(err('fs.outside'), /^path not allowed on the configured scope: /);

    assert.deepEqual(ok('http.fetch'), { status: 200, ok: true, data: { a: 1 } });
    assert.deepEqual(ok('http.fetchEmpty'), {});
    assert.match(err('http.fetchNotJson'), /^Failed to parse response `nope` as JSON: .*;\n +try setting the `responseType` option/);
    assert.deepEqual(ok('http.fetchFailedText'), { ok: false, data: 'not here' });
    assert.deepEqual(ok('http.client'), { isClient: true, data: '{"a":[1,"x"]}' });

    assert.deepEqual(ok('event.listen'), { n: 1 });
    assert.deepEqual(ok('window.appWindow'), { label: 'main', all: ['main'], current: 'main', byLabel: null });
    assert.equal(ok('window.title'), 'Korvel');
    assert.match(err('window.setTitle'), /^'window > setTitle' not in the allowlist/);
    assert.match(err('window.setSize'), /^'window > setSize' not in the allowlist/);
    const created = ok('window.create');
    assert.deepEqual([created.id, created.label], [-1, 'second']);
    assert.match(created.payload, /^'window > create' not in the allowlist/);
    assert.deepEqual(ok('updater.checkUpdate'), { early: 'pending', later: { shouldUpdate: false } });

    assert.equal(ok('notification.isPermissionGranted'), true);
    // Ending the shell is process.test.mjs's; here the command is read and refused.
    assert.equal(err('process.exit'), 'invalid type: string "now", expected i32');
    assert.match(err('shell.open'), /^shell error: failed to open: Scoped command argument at position 0 was found, but failed regex validation /);
    if (windowsBuild) {
      // Windows has no `sh` to run: the scope admits it, the system does not find it.
      assert.equal(err('shell.execute'), 'File not found. (os error 2)');
      // The clipboard is that of the Wine server's display, which every Windows
      // program of the session shares: what it holds is not this test's.
    } else {
      assert.deepEqual(ok('shell.execute'), { code: 0, signal: null, stdout: 'hi', stderr: '' });
      assert.equal(ok('clipboard.readText'), null);  // the display's clipboard starts empty
    }
    assert.equal(ok('globalShortcut.isRegistered'), false);
    assert.equal(err('dialog.open'), 'invalid type: null, expected a boolean');
    assert.equal(ok('invoke'), true);
  } finally {
    await shell.stop();
    home.remove();
  }
});
