// Child programs, ending and restarting the shell, "open" and notifications,
// in the real shell: korvel-e2e admits "sh" and "env" in its program scope.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { page, useDisplayAndServer, shellBinary, until, sleep } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

// A folder for what the test programs leave behind, known to the pages.
const home = makeHome();
const marker = path.join(home.root, 'marker');
after(() => home.remove());

// Runs a Command to its end, logging its events in the order they arrive.
const runBody = String.raw`
  const K = window.__KORVEL__;
  const run = (program, args, options, onSpawn) => new Promise((resolve, reject) => {
    const log = [];
    const cmd = new K.shell.Command(program, args, options);
    cmd.stdout.on('data', (l) => log.push(['out', l]));
    cmd.stderr.on('data', (l) => log.push(['err', l]));
    cmd.on('error', (e) => log.push(['error', e]));
    cmd.on('close', (p) => { log.push(['close', p]); resolve(log); });
    cmd.spawn().then((child) => onSpawn && onSpawn(child, log), reject);
  });
  const refusal = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));`;

const pages = {
  '/children': page(runBody + String.raw`
    const r = {};
    r.stream = await run('sh', ['-c', "echo one; echo two >&2; printf 'a\\r\\nb\\n50%%\\r60%%\\r'; exit 5"]);
    r.stdin = await run('sh', ['-c', 'read l; echo "got $l"'], undefined, (child) => child.write('hello\n'));
    r.kill = await run('sh', ['-c', 'echo ready; exec sleep 30'], undefined, (child, log) => {
      const wait = () => (log.length ? child.kill() : setTimeout(wait, 10));
      wait();
    });
    r.noEnv = await run('env', []);
    r.env = await run('env', [], { env: { KORVEL_E2E_VAR: 'x y' } });
    r.encoding = await refusal(new K.shell.Command('sh', ['-c', 'touch ${marker}'], { encoding: 'klingon' }).execute());
    r.scope = await refusal(new K.shell.Command('node', ['-v']).execute());
    r.sidecar = await refusal(K.shell.Command.sidecar('sh', ['-c', 'touch ${marker}']).execute());
    report('children', r);`),

  // Starts a child, then ends the shell with status 3.
  '/exit': page(String.raw`
    const K = window.__KORVEL__;
    const cmd = new K.shell.Command('sh', ['-c', 'echo $$; exec sleep 300']);
    cmd.stdout.on('data', async (pid) => {
      await report('child', Number(pid));
      while ((await (await fetch('/go')).text()) !== 'go') await new Promise((r) => setTimeout(r, 50));
      await K.process.exit(3);
      report('replied', true);
    });
    await cmd.spawn();`),

  // The first instance restarts the shell; the second reports and ends.
  '/relaunch': page(String.raw`
    const n = Number(await (await fetch('/count')).text());
    if (n === 1) {
      await report('first', { url: location.href });
      await window.__KORVEL__.process.relaunch();
      report('replied', true);
    } else {
      await report('second', { url: location.href });
      await window.__KORVEL__.process.exit(0);
    }`),

  '/open': page(String.raw`
    const K = window.__KORVEL__;
    const attempt = (...args) => K.shell.open(...args).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
    const r = {};
    r.https = await attempt('https://docs.korvel.test/guide?x=1');
    r.fileUrl = await attempt('file:///etc/hostname');
    r.plainPath = await attempt('/etc/hostname');
    r.firefox = await attempt('https://docs.korvel.test/ff', 'Firefox');
    r.edge = await attempt('https://docs.korvel.test/', 'edge');
    document.getElementById('link').click();
    report('open', r);`, '<a id="link" href="https://link.korvel.test/clicked" target="_blank">link</a>'),

  '/notify': page(String.raw`
    const K = window.__KORVEL__;
    const notify = (options) => K.invoke('korvel', { __korvelModule: 'Notification', message: { cmd: 'notification', options } });
    const first = await notify({ title: 'nobody listens' });
    await report('notify-first', first);
    while ((await (await fetch('/go')).text()) !== 'go') await new Promise((r) => setTimeout(r, 50));
    const second = await notify({ title: '<b>Title</b>', body: 'Body & <i>more</i>', icon: 'ignored.png' });
    new Notification('Plain title');
    report('notify-second', second);`),
};

let count = 0;
let go = false;
const env = useDisplayAndServer({
  ...pages,
  '/count': (req, res) => res.end(String(++count)),
  '/go': (req, res) => res.end(go ? 'go' : 'wait'),
});

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

test('children stream their lines, read their input, end when killed and start only when admitted', async () => {
  const shell = startShellWithEnv(env.server.origin + '/children', env.display, home.env);
  try {
    const r = await reportOf(env.server, shell, 'children', 30000);
    const out = (log) => log.filter(([k]) => k === 'out').map(([, l]) => l);
    assert.deepEqual(out(r.stream), ['one', 'a\r', 'b', '50%\r', '60%\r']);
    assert.deepEqual(r.stream.filter(([k]) => k === 'err'), [['err', 'two']]);
    assert.deepEqual(r.stream.at(-1), ['close', { code: 5, signal: null }]);
    assert.deepEqual(r.stdin, [['out', 'got hello'], ['close', { code: 0, signal: null }]]);
    assert.deepEqual(r.kill, [['out', 'ready'], ['close', { code: 1, signal: null }]]);
    // No environment at all without `env`; this process's own plus the given variables with it.
    assert.deepEqual(r.noEnv, [['close', { code: 0, signal: null }]]);
    assert.ok(out(r.env).includes('KORVEL_E2E_VAR=x y'), JSON.stringify(r.env));
    assert.ok(out(r.env).includes(`HOME=${home.home}`), JSON.stringify(r.env));
    assert.deepEqual(r.encoding, { err: 'unknown encoding klingon' });
    assert.deepEqual(r.scope, { err: 'program not allowed on the configured shell scope: node' });
    assert.deepEqual(r.sidecar, { err: 'sidecar not configured under `sidecars`: sh' });
    assert.equal(fs.existsSync(marker), false, 'a refused command ran');
  } finally {
    await shell.stop();
  }
});

test('"exit" ends the shell at once with its code, and its children with it', async () => {
  go = false;
  const shell = startShellWithEnv(env.server.origin + '/exit', env.display, home.env);
  const child = await reportOf(env.server, shell, 'child', 30000);
  assert.ok(alive(child));
  go = true;
  const result = await shell.exited;
  assert.equal(result.code, 3);
  assert.equal(env.server.reports.get('replied'), undefined);
  await until(() => !alive(child), 5000, 'the child to end');
});

test('"relaunch" starts the shell again with the same argument and ends this one with 0', async () => {
  count = 0;
  const url = env.server.origin + '/relaunch';
  const shell = startShellWithEnv(url, env.display, home.env);
  const first = await reportOf(env.server, shell, 'first', 30000);
  assert.equal(first.url, url);
  // Standard output is shared: the shell's pipe closes when both instances have ended.
  const second = await until(() => env.server.reports.get('second')?.[0], 60000, 'the second instance')
    .catch(async (e) => {
      // What the shells wrote, and which of them still run, for a failure's report.
      const ended = await Promise.race([shell.exited, sleep(100).then(() => null)]);
      const running = execFileSync('ps', ['-eo', 'pid,ppid,stat,etime,args']).toString()
        .split('\n').filter((l) => /korvel-e2e|WebKit/.test(l)).join('\n');
      throw new Error(`${e.message}; lines: ${shell.lines.join(' | ')}; ended: ${JSON.stringify(ended)}\n${running}`);
    });
  assert.equal(second.url, url);
  const result = await shell.exited;
  assert.equal(result.code, 0);
  assert.equal(shell.count(new RegExp(`^load-finished main ${url}$`)), 2);
  assert.equal(env.server.reports.get('replied'), undefined);
});

test('"open" hands web links to the desktop\'s default handler, or to the named program', async () => {
  const root = fs.mkdtempSync(path.join(home.root, 'open-'));
  const opened = path.join(root, 'opened.txt');
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin);
  const handler = path.join(bin, 'test-browser');
  fs.writeFileSync(handler, `#!/bin/sh\necho "$1" >> ${opened}\n`, { mode: 0o755 });
  // A stand-in for the named program, found on the search path.
  fs.writeFileSync(path.join(bin, 'firefox'), `#!/bin/sh\necho "firefox $1" >> ${opened}\n`, { mode: 0o755 });
  // The default handler for https, in a private XDG configuration.
  const config = path.join(root, 'config');
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.mkdirSync(config);
  fs.writeFileSync(path.join(data, 'applications', 'korvel-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${handler} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=korvel-test-browser.desktop\n');
  const shell = startShellWithEnv(env.server.origin + '/open', env.display, {
    ...home.env, XDG_CONFIG_HOME: config, XDG_DATA_HOME: data,
    PATH: `${bin}:${process.env.PATH}`,
  });
  try {
    const r = await reportOf(env.server, shell, 'open', 30000);
    const validation = 'shell error: failed to open: Scoped command argument at position 0 was found, ' +
      'but failed regex validation ^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+';
    assert.deepEqual(r, {
      https: { ok: null },
      fileUrl: { err: validation },
      plainPath: { err: validation },
      firefox: { ok: null },
      edge: { err: 'unknown program name: edge' },
    });
    const lines = await until(() => {
      const text = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '';
      const got = text.split('\n').filter(Boolean);
      return got.length >= 3 && got;
    }, 15000, 'the handlers');
    assert.deepEqual(lines.sort(), ['firefox https://docs.korvel.test/ff', 'https://docs.korvel.test/guide?x=1',
      'https://link.korvel.test/clicked']);
  } finally {
    await shell.stop();
  }
});

test('notifications reach the session bus\'s notification service, and reply null when there is none', async () => {
  const root = fs.mkdtempSync(path.join(home.root, 'bus-'));
  const socket = path.join(root, 'bus');
  fs.writeFileSync(path.join(root, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${socket}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const bus = spawn('dbus-daemon', ['--nofork', `--config-file=${path.join(root, 'bus.conf')}`], { stdio: 'ignore' });
  let sink = null;
  const address = `unix:path=${socket}`;
  try {
    await until(() => fs.existsSync(socket), 10000, 'the bus');
    go = false;
    const shell = startShellWithEnv(env.server.origin + '/notify', env.display, { ...home.env, DBUS_SESSION_BUS_ADDRESS: address });
    try {
      assert.equal(await reportOf(env.server, shell, 'notify-first', 30000), null);
      sink = spawn(path.join(path.dirname(shellBinary), 'notification_sink'), [], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'inherit'],
      });
      const received = [];
      let buffered = '';
      sink.stdout.on('data', (d) => {
        buffered += d;
        const parts = buffered.split('\n');
        buffered = parts.pop();
        received.push(...parts);
      });
      await until(() => received.includes('ready'), 10000, 'the notification service');
      go = true;
      assert.equal(await reportOf(env.server, shell, 'notify-second', 30000), null);
      const shown = await until(() => received.length >= 3 && received.slice(1).map((l) => JSON.parse(l)), 10000, 'notifications').catch((e) => { throw new Error(e.message + ': ' + JSON.stringify(received)); });
      const byTitle = Object.fromEntries(shown.map((n) => [n.title, n]));
      assert.deepEqual(byTitle['<b>Title</b>'], { app: 'Korvel', title: '<b>Title</b>', body: 'Body & <i>more</i>', timeout: 7000, suppressSound: true });
      assert.deepEqual(byTitle['Plain title'], { app: 'Korvel', title: 'Plain title', body: '', timeout: 7000, suppressSound: true });
    } finally {
      await shell.stop();
    }
  } finally {
    sink?.kill();
    bus.kill();
    await sleep(50);
  }
});

