// The shell's memory under a long request load, and its wake-ups while idle,
// under Xvfb with pages served on 127.0.0.1.
//  1. Resident memory (VmRSS) of the shell process after the first 10,000 and
//     after 100,000 requests of the mixed load page (App, Path, Fs, Event, Http
//     in bursts of 1,000).
//  2. Wake-ups per second of each of the shell's own threads while the loaded
//     page sits idle for 10 s: voluntary + involuntary context switches from
//     /proc/PID/task/TID/status, before and after. The web engine's processes
//     (WebKitWebProcess, WebKitNetworkProcess) are measured apart.
// usage: node bench/shell_memory.mjs BUILD_DIR   (e.g. build/dev)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, startServer, page, until, sleep } from '../tests/e2e/harness.mjs';
import { makeHome, loadPageBody, pongRoute, smallFileText } from '../tests/e2e/load_support.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const IDLE_SECONDS = 10;
const CHECKPOINTS = Array.from({ length: 10 }, (_, i) => (i + 1) * 10000);

function status(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  return { rssKiB: field('VmRSS'), anonKiB: field('RssAnon'), switches: field('voluntary_ctxt_switches') + field('nonvoluntary_ctxt_switches') };
}

// Context switches of each thread of `pid`, by thread id, with the thread's name.
function threadSwitches(pid) {
  const out = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      out.set(tid, { name, switches: status(`${pid}/task/${tid}`).switches });
    } catch {
      // the thread ended while being read
    }
  }
  return out;
}

// The processes descended from `pid`, as [pid, name].
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push([Number(entry), name]);
    } catch {
      // the process ended while being read
    }
  }
  const out = [];
  const walk = (p) => {
    for (const [child, name] of children.get(p) ?? []) {
      out.push([child, name]);
      walk(child);
    }
  };
  walk(pid);
  return out;
}

// What each thread of `pid` is, from where it waits (gdb's backtraces, when gdb
// is installed): tid -> label. The shell's threads all carry the program's name,
// so their names alone do not tell them apart.
function threadRoles(pid) {
  let out;
  try {
    out = execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt 40'],
      { stdio: ['ignore', 'pipe', 'ignore'], timeout: 60000 }).toString();
  } catch {
    return new Map();
  }
  const roles = new Map();
  for (const block of out.split(/\n(?=Thread \d+ )/)) {
    const tid = /\(LWP (\d+)\)/.exec(block)?.[1];
    if (!tid) continue;
    const role =
      /curl_http_transport/.test(block) ? 'ours: HTTP I/O (libcurl multi)' :
      /asio::thread_pool/.test(block) ? 'ours: worker pool' :
      /gtk_window_system|korvel::app::run/.test(block) ? 'ours: UI thread (GTK main loop)' :
      /korvel::/.test(block) ? 'ours' :
      /swrast_dri|llvmpipe/.test(block) ? 'engine: Mesa (software GL)' :
      /libjavascriptcoregtk|libwebkit2gtk/.test(block) ? 'engine: WebKit / JavaScriptCore' :
      /libglib|libgio/.test(block) ? 'library: GLib' : 'other';
    roles.set(tid, role);
  }
  return roles;
}

// Wake-ups per second of each thread of each process over `seconds`.
async function wakeups(processes, seconds) {
  const before = new Map(processes.map(([pid]) => [pid, threadSwitches(pid)]));
  await sleep(seconds * 1000);
  return processes.map(([pid, name]) => {
    const after = threadSwitches(pid);
    const threads = [];
    for (const [tid, { name: thread, switches }] of after) {
      const start = before.get(pid).get(tid);
      threads.push({ tid, thread, perSecond: (switches - (start?.switches ?? 0)) / seconds, new: !start });
    }
    for (const [tid, { name: thread }] of before.get(pid))
      if (!after.has(tid)) threads.push({ tid, thread, perSecond: NaN, ended: true });
    threads.sort((a, b) => (b.perSecond || 0) - (a.perSecond || 0));
    const total = threads.reduce((sum, t) => sum + (t.perSecond || 0), 0);
    return { pid, name, total, threads };
  });
}

const rss = {};
let shellPid = 0;
const pages = {
  '/load': page(loadPageBody),
  '/pong': pongRoute,
  '/checkpoint': (req, res) => {
    const done = new URL(req.url, 'http://x').searchParams.get('done');
    const shell = status(shellPid);
    rss[done] = {
      shell: shell.rssKiB,
      anon: shell.anonKiB,
      engine: Object.fromEntries(descendants(shellPid).map(([pid, name]) => [`${name} ${pid}`, status(pid).rssKiB])),
    };
    res.end('ok');
  },
};

const display = await startDisplay();
const server = await startServer(pages);
const home = makeHome();
fs.writeFileSync(path.join(home.home, 'small.txt'), smallFileText);
const env = { ...process.env, ...home.env, DISPLAY: display.display };
delete env.WAYLAND_DISPLAY;
const proc = spawn(path.join(build, 'tests/korvel-e2e'), [server.origin + '/load?checkpoints=' + CHECKPOINTS.join(',')], {
  env, stdio: ['ignore', 'ignore', 'inherit'],
});
shellPid = proc.pid;
try {
  const t0 = Date.now();
  const r = await until(() => server.reports.get('load')?.[0] ?? server.reports.get('error')?.[0], 600000, 'the load page');
  if (!r.histogram) throw new Error('the page failed: ' + r);
  const fmt = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
  console.log(`date: ${new Date().toISOString()}`);
  console.log(`100,000 requests in ${r.elapsedMs} ms (page), ${Date.now() - t0} ms from start; replies per request: ${JSON.stringify(r.histogram)}`);
  const growth = (rss['100000'].shell / rss['10000'].shell - 1) * 100;
  console.log(`shell VmRSS after 10,000 requests: ${fmt(rss['10000'].shell)}; after 100,000: ${fmt(rss['100000'].shell)}; ` +
    `growth ${growth.toFixed(1)} % (target: within 10 %)`);
  console.log(`  VmRSS by 10,000 requests: ${CHECKPOINTS.map((n) => (rss[n].shell / 1024).toFixed(1)).join(' ')} MiB`);
  console.log(`  RssAnon by 10,000 requests: ${CHECKPOINTS.map((n) => (rss[n].anon / 1024).toFixed(1)).join(' ')} MiB`);
  for (const [name, kib] of Object.entries(rss['100000'].engine))
    console.log(`  engine process ${name}: ${fmt(rss['10000'].engine[name] ?? NaN)} -> ${fmt(kib)}`);

  await sleep(5000); // the load's last replies, timers and collections settle
  const processes = [[shellPid, 'korvel-e2e'], ...descendants(shellPid)];
  const measured = await wakeups(processes, IDLE_SECONDS);
  const roles = threadRoles(shellPid); // after the window: attaching stops the process
  console.log(`wake-ups per second over ${IDLE_SECONDS} s with the page idle (target for the shell's own threads: 0):`);
  for (const p of measured) {
    const shell = p.pid === shellPid;
    if (shell) {
      const ours = p.threads.filter((t) => roles.get(t.tid)?.startsWith('ours'));
      const sum = ours.reduce((a, t) => a + (t.perSecond || 0), 0);
      console.log(`  the shell's own threads: ${sum.toFixed(1)}/s in all`);
    }
    console.log(`  ${p.name} (pid ${p.pid}${shell ? ', the shell process' : ', engine process'}): ${p.total.toFixed(1)}/s in all threads`);
    for (const t of p.threads) {
      const role = roles.get(t.tid);
      if (t.ended) console.log(`    ${t.thread} (tid ${t.tid}): ended during the window`);
      else if (t.perSecond !== 0 || role?.startsWith('ours'))
        console.log(`    ${t.thread} (tid ${t.tid}${role ? ', ' + role : ''})${t.new ? ' [started during the window]' : ''}: ${t.perSecond.toFixed(1)}/s`);
    }
  }
} finally {
  proc.kill('SIGTERM');
  await new Promise((r) => proc.on('close', r));
  home.remove();
  await server.close();
  display.stop();
}
