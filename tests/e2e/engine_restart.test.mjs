// The page engine's web process ends under the shell (a crash, its memory
// limit, someone ending it): the window loads the page it showed again in a
// new one, and the bridge answers that page as before. On the Windows build
// the engine is headless Chromium (the fake runtime's page host) and the
// process ended is its renderer, which WebView2 reports as ProcessFailed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { page, reportsSeen, startShell, until, useDisplayAndServer, windowsBuild } from './harness.mjs';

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
