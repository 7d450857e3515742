// The page engine's web process ends under the shell (a crash, its memory
// limit, someone ending it): the window loads the page it showed again in a
// new one, and the bridge answers that page as before. On the Windows build
// the engine is headless Chromium (the fake runtime's page host) and the
// process ended is its renderer, which WebView2 reports as ProcessFailed.
// A web process that cannot start at all is not started over and over: the
// window shows that it stopped in the toolkit's own widgets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { onlyOnLinux, page, reportsSeen, sleep, startShell, until, useDisplayAndServer, windowsBuild } from './harness.mjs';
import { makeHome, startShellWithEnv } from './load_support.mjs';

const env = useDisplayAndServer({
  '/app': page(`
    report('loaded', { name: await window.__KORVEL__.app.getName() });`),
});

// The processes below `root`, with their names, from /proc.
function descendants(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    const close = stat.lastIndexOf(')');
    const name = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    parents.set(Number(entry), { ppid, name });
  }
  const found = [];
  const wanted = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, { ppid, name }] of parents) {
      if (wanted.has(ppid) && !wanted.has(pid)) {
        wanted.add(pid);
        found.push({ pid, name });
        grew = true;
      }
    }
  }
  return found;
}

// A process's command line, or '' once it is gone.
function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
  } catch {
    return '';
  }
}

// The shell's page processes: WebKit's web processes (the kernel keeps 15
// characters of the name) on Linux; on the Windows build the renderers of the
// page host's browser (the page host is the process the harness started), all
// of them: Chromium may keep a spare renderer beside the page's, and nothing
// outside the browser tells which one holds the page. (A renderer forked
// from Chromium's zygote may name itself in one argument, words between spaces.)
const webProcesses = (shell) => descendants(shell.pid).filter((p) => windowsBuild
  ? /(^|[\0 ])--type=renderer([\0 ]|$)/.test(commandLine(p.pid))
  : p.name.startsWith('WebKitWebProces'));

test('a web process killed by its id is replaced and the page and its bridge come back, each time', async () => {
  const shell = startShell(`${env.server.origin}/app`, env.display);
  const loads = () => env.server.reports.get('loaded') ?? [];
  const seen = () => `${reportsSeen(env.server.reports)}\n${shell.seen()}`;
  try {
    await until(() => loads()[0], 30000, 'the first load', seen);
    assert.deepEqual(loads()[0], { name: 'Korvel' });
    for (let n = 2; n <= 3; n++) {
      const killed = await until(() => webProcesses(shell).length && webProcesses(shell), 10000, 'a web process', seen);
      // Linux: the first (the page's); Windows: every renderer, the page's among them.
      const ended = windowsBuild ? killed : killed.slice(0, 1);
      for (const web of ended) process.kill(web.pid, 'SIGKILL');
      const ids = ended.map((p) => p.pid).join(' ');
      await until(() => loads()[n - 1], 30000, `load ${n}, after the web processes ${ids} were killed`, seen);
      assert.deepEqual(loads()[n - 1], { name: 'Korvel' }, 'the bridge answers the page again');
      assert.ok(!webProcesses(shell).some((p) => ended.some((e) => e.pid === p.pid)));
    }
  } finally {
    const result = await shell.stop();
    assert.equal(result.code, 0, result.stderr);
  }
});

// The direct children of `pid` that are WebKit web processes, by id; read
// from the kernel's list of each thread's children, which is cheap enough to
// poll every few milliseconds.
function childWebProcesses(pid) {
  const found = [];
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return found;  // gone
  }
  for (const task of tasks) {
    let children = '';
    try {
      children = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue;
    }
    for (const child of children.split(' ').filter(Boolean)) {
      try {
        if (fs.readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) found.push(Number(child));
      } catch {
        // ended meanwhile
      }
    }
  }
  return found;
}

// Every web process id the shell started while `watching` is true, polled.
function watchWebProcessStarts(shell) {
  const seen = new Set();
  let watching = true;
  const done = (async () => {
    while (watching) {
      for (const pid of childWebProcesses(shell.pid)) seen.add(pid);
      await sleep(2);
    }
  })();
  return { seen, stop: async () => { watching = false; await done; } };
}

function screenshot(display, name) {
  const folder = process.env.KORVEL_E2E_ARTEFACTS;
  if (!folder) return null;
  fs.mkdirSync(folder, { recursive: true });
  const pnm = display.runBinary('xwdtopnm', [], display.runBinary('xwd', ['-root', '-silent']));
  fs.writeFileSync(path.join(folder, name), display.runBinary('pnmtopng', [], pnm));
  return pnm;
}

// The colours of a binary PPM (P6; xwdtopnm writes 16 bits a sample for a
// 24-bit display) inside a rectangle, by count.
function colours(pnm, { x, y, width, height }) {
  const header = pnm.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  const w = Number(header[1]);
  const sample = Number(header[3]) > 255 ? 2 : 1;
  const start = header[0].length;
  const counts = new Map();
  for (let row = y; row < y + height; row++) {
    for (let col = x; col < x + width; col++) {
      const at = start + (row * w + col) * 3 * sample;
      const key = (pnm[at] << 16) | (pnm[at + sample] << 8) | pnm[at + 2 * sample];  // the high byte of each
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  return counts;
}

// The cache folder on a disk that is full (a tmpfs filled to its end): Mesa's
// shader cache maps its index file there, the first write into the map fails
// and the web process dies with SIGBUS at every start, before or after it has
// shown a page. Three recoveries and the stopped page are all the shell tries;
// then it says why, once, and the window shows the stopped state with no web
// process. Once the disk has room, its "Try again" (Return on the focused
// button) brings the page back.
test('a web process that dies at every start is started a few times, then the window shows it stopped, natively', {
  skip: onlyOnLinux('the web process there is Chromium\'s, with no Mesa shader cache'),
}, async (t) => {
  const home = makeHome();
  if (!home.mountTmpfs(home.cache, '64k')) {
    home.remove();
    t.skip('cannot mount a tmpfs here (mounting needs root)');
    return;
  }
  const filler = path.join(home.cache, 'filler');
  try {
    fs.writeFileSync(filler, Buffer.alloc(1 << 20));
  } catch (e) {
    assert.equal(e.code, 'ENOSPC');  // full, as meant
  }
  const shell = startShellWithEnv(`${env.server.origin}/app`, env.display, home.env);
  const watch = watchWebProcessStarts(shell);
  const halted = /korvel: window "main" stopped working: .*last reason: the web process crashed \(WEBKIT_WEB_PROCESS_CRASHED\)/g;
  let result;
  try {
    // The first start, three recoveries and the stopped page: five web
    // processes at most, however long it is watched. The shell is taken as
    // settled once no web process has run for two seconds.
    const bound = 1 + 3 + 1;
    let quietSince = null;
    await until(() => {
      if (watch.seen.size > bound) return true;
      if (childWebProcesses(shell.pid).length || !watch.seen.size) quietSince = null;
      else quietSince ??= Date.now();
      return quietSince !== null && Date.now() - quietSince > 2000;
    }, 60000, 'the web processes to end', () => `${watch.seen.size} web processes started\n${shell.seen()}`);
    await sleep(3000);
    const started = watch.seen.size;
    assert.ok(started <= bound, `${started} web processes started, more than the ${bound} that are tried`);
    assert.deepEqual(childWebProcesses(shell.pid), [], 'no web process runs for the stopped window');

    // The stopped state, drawn by the toolkit: text on a plain background
    // fills the window where the view was.
    const id = env.display.run('xdotool', ['search', '--onlyvisible', '--name', '^Korvel$']).trim().split('\n')[0];
    const geometry = env.display.run('xdotool', ['getwindowgeometry', '--shell', id]);
    const g = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    const pnm = screenshot(env.display, 'engine-stopped-native.png') ??
      env.display.runBinary('xwdtopnm', [], env.display.runBinary('xwd', ['-root', '-silent']));
    const counts = colours(pnm, { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT });
    const [background] = [...counts].sort((a, b) => b[1] - a[1])[0];
    assert.ok(counts.size > 8, `the window shows text and a button (${counts.size} colours)`);
    assert.ok(counts.get(background) > 0.8 * g.WIDTH * g.HEIGHT, 'on a plain background');

    // The disk has room again: "Try again" loads the page, in a web process.
    fs.rmSync(filler);
    const loadsBefore = (env.server.reports.get('loaded') ?? []).length;
    env.display.run('xdotool', ['windowfocus', '--sync', id]);
    env.display.run('xdotool', ['key', 'Return']);
    await until(() => (env.server.reports.get('loaded') ?? []).length > loadsBefore, 30000, 'the page after "Try again"',
      () => `${reportsSeen(env.server.reports)}\n${shell.seen()}`);
    assert.ok(childWebProcesses(shell.pid).length >= 1);
  } finally {
    await watch.stop();
    result = await shell.stop();
    home.remove();
    env.server.reports.clear();
  }
  assert.equal(result.code, 0, result.stderr);
  assert.equal((result.stderr.match(halted) ?? []).length, 1, 'the reason is given once, for all it was tried');
});
