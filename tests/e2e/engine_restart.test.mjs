// The page engine's web process ends under the shell (a crash, its memory
// limit, someone ending it): the window loads the page it showed again in a
// new one, and the bridge answers that page as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { page, reportsSeen, startShell, until, useDisplayAndServer } from './harness.mjs';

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

// The shell's WebKit web processes (the kernel keeps 15 characters of the name).
const webProcesses = (shell) => descendants(shell.pid).filter((p) => p.name.startsWith('WebKitWebProces'));

test('a web process killed by its id is replaced and the page and its bridge come back, each time', async () => {
  const shell = startShell(`${env.server.origin}/app`, env.display);
  const loads = () => env.server.reports.get('loaded') ?? [];
  const seen = () => `${reportsSeen(env.server.reports)}\n${shell.seen()}`;
  try {
    await until(() => loads()[0], 30000, 'the first load', seen);
    assert.deepEqual(loads()[0], { name: 'Korvel' });
    for (let n = 2; n <= 3; n++) {
      const [web] = await until(() => webProcesses(shell).length && webProcesses(shell), 10000, 'a web process', seen);
      process.kill(web.pid, 'SIGKILL');
      await until(() => loads()[n - 1], 30000, `load ${n}, after the web process ${web.pid} was killed`, seen);
      assert.deepEqual(loads()[n - 1], { name: 'Korvel' }, 'the bridge answers the page again');
      assert.ok(!webProcesses(shell).some((p) => p.pid === web.pid));
    }
  } finally {
    const result = await shell.stop();
    assert.equal(result.code, 0, result.stderr);
  }
});
