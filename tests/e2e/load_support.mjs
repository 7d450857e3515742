// Shared by the load and fault tests and the shell memory benchmark: a home of
// its own for each shell run, and the page that sends the mixed request load.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { reportsSeen, startShell } from './harness.mjs';

// A fresh folder tree standing in for the user's home: HOME, the XDG folders
// (configuration, data, cache, the desktop through user-dirs.dirs) and TMPDIR all
// point into it, so the shell and its web engine touch nothing of the real home.
// `desktop` may be replaced by a mount point before the shell starts.
export function makeHome() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-load-')));
  const dirs = {
    home: path.join(root, 'home'),
    config: path.join(root, 'config'),
    data: path.join(root, 'data'),
    cache: path.join(root, 'cache'),
    tmp: path.join(root, 'tmp'),
    desktop: path.join(root, 'desktop'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d);
  fs.writeFileSync(path.join(dirs.config, 'user-dirs.dirs'), `XDG_DESKTOP_DIR="${dirs.desktop}"\n`);
  const mounts = [];
  return {
    root,
    ...dirs,
    env: {
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      TMPDIR: dirs.tmp,
    },
    // The path as the shell names it: the POSIX tree is drive Z:.
    win: (posix) => 'Z:' + posix.replaceAll('/', '\\'),
    // Mounts a tmpfs of `size` (e.g. '64k') on `dir`; false when this process may not mount.
    mountTmpfs(dir, size) {
      try {
        execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
      } catch {
        return false;
      }
      mounts.push(dir);
      return true;
    },
    remove() {
      for (const dir of mounts.splice(0).reverse()) execFileSync('umount', [dir]);
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// startShell with extra environment: the shell takes a copy of this process's
// environment when it is spawned, so the variables are set only around that.
export function startShellWithEnv(url, display, extra, options) {
  const saved = {};
  for (const [name, value] of Object.entries(extra)) {
    saved[name] = process.env[name];
    process.env[name] = value;
  }
  try {
    return startShell(url, display, options);
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

// The first report `name` of `server`; fails at once when the page reports
// "error" or the shell ends, and after `timeoutMs`. Nothing of it outlives the wait.
export async function reportOf(server, shell, name, timeoutMs) {
  let ended = null;
  shell.exited.then((r) => (ended = r));
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = server.reports.get(name)?.[0];
    if (value !== undefined) return value;
    const error = server.reports.get('error')?.[0];
    if (error !== undefined) throw new Error('the page failed: ' + error);
    if (ended) throw new Error(`the shell ended (status ${ended.code}, signal ${ended.signal}):\n${ended.stderr}`);
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for report ${name}; last seen:\n` +
        `${reportsSeen(server.reports)}\n${shell.seen()}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The mixed load page. Query: n (requests, default 100000), burst (default 1000),
// checkpoints (comma-separated request counts after which the page waits for
// GET /checkpoint?done=N to answer). The page reads `small.txt` from the home
// folder and sends HTTP requests to /pong?k=K on its own server, which answers
// "pong K". It reports "load" with its totals.
//
// Requests go straight to the bridge's IPC entry with callback ids of the
// page's own: request k uses 2^33 + 2k (success) and 2^33 + 2k + 1 (error),
// above the 32-bit random ids the page scripts draw, so no two requests ever
// share an id. Each callback counts its calls and stays in place until its
// burst is over, so a second reply for a request is counted, and one arriving
// later shows as the stale-callback warning, which is captured too.
export const loadPageBody = String.raw`
  const q = new URLSearchParams(location.search);
  const TOTAL = Number(q.get('n') || 100000);
  const BURST = Number(q.get('burst') || 1000);
  const checkpoints = new Set((q.get('checkpoints') || '').split(',').filter(Boolean).map(Number));
  const BASE = 2 ** 33;
  const ipc = window.__KORVEL_IPC__;
  const warnings = [];
  console.warn = (m) => warnings.push(String(m));

  const calls = new Uint32Array(TOTAL);   // replies per request, either callback
  const events = new Uint32Array(TOTAL);  // deliveries per emitted event
  const modules = ['App', 'Path', 'Fs', 'Event', 'Http'];
  const perModule = Object.fromEntries(modules.map((m) => [m, { sent: 0, resolved: 0, rejected: 0 }]));
  const wrong = [];     // first resolved values that were not the expected ones
  const rejected = [];  // first rejections
  let wrongCount = 0;

  await window.__KORVEL__.event.listen('load-ev', (e) => { events[e.payload]++; });
  const client = await window.__KORVEL__.korvel.invoke('korvel',
    { __korvelModule: 'Http', message: { cmd: 'createClient' } });
  const home = await window.__KORVEL__.korvel.invoke('korvel',
    { __korvelModule: 'Path', message: { cmd: 'resolvePath', path: '', directory: 11 } });
  const smallText = 'small file \u00e9\n';

  // The request k of the mix, with the value its success must carry.
  function request(k) {
    switch (k % 5) {
      case 0: return k % 10 === 0
        ? ['App', { cmd: 'getAppName' }, 'Korvel']
        : ['App', { cmd: 'getAppVersion' }, '3.0.1'];
      case 1: return k % 10 === 1
        ? ['Path', { cmd: 'basename', path: 'Z:\\load\\f' + k + '.txt' }, 'f' + k + '.txt']
        : ['Path', { cmd: 'join', paths: ['load', String(k)] }, 'load\\' + k];
      case 2: return ['Fs', { cmd: 'readTextFile', path: 'small.txt', options: { dir: 11 } }, smallText];
      case 3: return ['Event', { cmd: 'emit', event: 'load-ev', payload: k }, null];
      default: return ['Http', { cmd: 'httpRequest', client, options: {
        method: 'GET', url: location.origin + '/pong?k=' + k, responseType: 2 } }, (r) => r.status === 200 && r.data === 'pong ' + k];
    }
  }

  function send(k) {
    const [module, message, expected] = request(k);
    const ok = BASE + 2 * k, err = ok + 1;
    perModule[module].sent++;
    return new Promise((resolve) => {
      window['_' + ok] = (v) => {
        calls[k]++;
        perModule[module].resolved++;
        const right = typeof expected === 'function' ? expected(v) : v === expected;
        if (!right && wrongCount++ < 10) wrong.push({ k, module, value: JSON.stringify(v).slice(0, 200) });
        resolve();
      };
      window['_' + err] = (e) => {
        calls[k]++;
        perModule[module].rejected++;
        if (rejected.length < 10) rejected.push({ k, module, error: String(e).slice(0, 300) });
        resolve();
      };
      ipc({ cmd: 'korvel', __korvelModule: module, message, callback: ok, error: err });
    });
  }

  const started = performance.now();
  const burstMs = [];
  let lostBurst = null;
  for (let first = 0; first < TOTAL && lostBurst === null; first += BURST) {
    const t0 = performance.now();
    const pending = [];
    for (let k = first; k < Math.min(first + BURST, TOTAL); k++) pending.push(send(k));
    const timedOut = await Promise.race([
      Promise.all(pending).then(() => false),
      new Promise((r) => setTimeout(() => r(true), 60000)),
    ]);
    if (timedOut) lostBurst = first;
    for (let k = first; k < Math.min(first + BURST, TOTAL); k++) {
      delete window['_' + (BASE + 2 * k)];
      delete window['_' + (BASE + 2 * k + 1)];
    }
    burstMs.push(Math.round(performance.now() - t0));
    const done = Math.min(first + BURST, TOTAL);
    if (checkpoints.has(done)) await fetch('/checkpoint?done=' + done);
  }
  const elapsedMs = Math.round(performance.now() - started);
  await new Promise((r) => setTimeout(r, 1000)); // late or doubled replies and events

  const histogram = {};
  for (const c of calls) histogram[c] = (histogram[c] || 0) + 1;
  const eventHistogram = {};
  for (let k = 3; k < TOTAL; k += 5) eventHistogram[events[k]] = (eventHistogram[events[k]] || 0) + 1;
  const sorted = [...burstMs].sort((a, b) => a - b);
  report('load', {
    total: TOTAL, histogram, eventHistogram, perModule, wrongCount, wrong, rejected, warnings: warnings.slice(0, 10),
    warningCount: warnings.length, lostBurst, elapsedMs, home,
    burstMs: { min: sorted[0], median: sorted[sorted.length >> 1], max: sorted[sorted.length - 1] },
  });
`;

// The page's server routes for the load page: /pong?k=K answers "pong K".
export function pongRoute(req, res) {
  const k = new URL(req.url, 'http://x').searchParams.get('k');
  res.setHeader('content-type', 'text/plain; charset=utf-8');
  res.end('pong ' + k);
}

export const smallFileText = 'small file \u00e9\n';
