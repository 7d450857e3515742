// End-to-end harness: an Xvfb display, a page server on 127.0.0.1 and the real
// shell (korvel-e2e) loading its pages. Pages report results by POSTing JSON
// to /report/NAME.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';

// The build a test file drives: KORVEL_E2E_BUILD=windows runs the Windows
// program under Wine with its pages in headless Chromium
// (scripts/windows-e2e.sh, started as korvel-e2e is); otherwise the Linux
// korvel-e2e named by KORVEL_E2E.
export const windowsBuild = process.env.KORVEL_E2E_BUILD === 'windows';
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The shell's private origin for its own files, as each engine lets it serve them.
export const localOrigin = windowsBuild ? 'https://korvel.localhost' : 'korvel://localhost';
export const shellBinary = windowsBuild ? path.join(repo, 'scripts/windows-e2e.sh') : process.env.KORVEL_E2E;
// The Wine prefix is found from HOME, which a test may give the shell a
// folder of its own for: it is named once, from this process's.
// It is the runner's own for this checkout, which the build's other tests use.
const winePrefix = !windowsBuild ? undefined : process.env.KORVEL_WINEPREFIX ??
  execFileSync(path.join(repo, 'scripts/windows-run.sh'), ['--prefix']).toString().trim();
// Wine finds its server through TMPDIR, which a test may also give the shell a
// folder of its own for: Wine's is this process's (scripts/windows-e2e.sh).
const wineTmpdir = process.env.TMPDIR ?? '';
// A program of the Windows build (`relative` to its build folder) under Wine in
// the shell's prefix, so that it shares the shell's Wine server: for a test that
// needs a second Windows program beside the shell, such as one holding a file open.
export function startWindowsProgram(relative, args) {
  const build = process.env.KORVEL_WINDOWS_BUILD ?? path.join(repo, 'build/windows');
  return spawn(path.join(repo, 'scripts/windows-run.sh'), [path.join(build, relative), ...args],
    { env: { ...process.env, KORVEL_WINEPREFIX: winePrefix }, stdio: ['pipe', 'pipe', 'pipe'] });
}
// A test or case that cannot apply to the Windows build under Wine: the
// reason, for node:test's `skip` option (the runner prints it by the name).
export const onlyOnLinux = (reason) => (windowsBuild ? `Windows build: ${reason}` : false);
// Set when the shell is the sanitizer build: every run's standard error is
// then checked for the sanitizers' reports.
export const sanitized = process.env.KORVEL_E2E_SANITIZED === '1';
const sanitizerReports = [];

// The first line of a sanitizer's report in `stderr`, or null.
export function sanitizerReport(stderr) {
  const line = stderr.split('\n').find((l) => /ERROR: (Address|Leak)Sanitizer|runtime error: |WARNING: ThreadSanitizer/.test(l));
  return line ?? null;
}
export const closeRequestBinary = process.env.KORVEL_CLOSE_REQUEST;

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Waits for `check` to give a value. On time-out the error says what it waited
// for and, through `seen`, what it last saw.
async function until(check, timeoutMs, what, seen = () => '') {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const value = check();
    if (value) return value;
    await sleep(20);
  }
  const last = seen();
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}` + (last ? `; last seen:\n${last}` : ''));
}

// What a page server has received so far: each report's name, how often, and the last one.
export function reportsSeen(reports) {
  if (!reports.size) return 'no report at all';
  return [...reports].map(([name, values]) =>
    `report ${name} x${values.length}, last: ${JSON.stringify(values.at(-1)).slice(0, 2000)}`).join('\n');
}

// The last lines a shell printed and the end of its standard error.
export function shellSeen(lines, stderr) {
  return `the shell's last lines: ${JSON.stringify(lines.slice(-5))}\nthe end of its standard error: ` +
    JSON.stringify(stderr.slice(-2000));
}

// An Xvfb display of this file's own. Xvfb takes the first free display
// number itself and says which (-displayfd), so displays started at the same
// moment, here or by any other program, never end up sharing one; and it
// keeps running as it is when its last client leaves (-noreset) rather than
// starting afresh while the next shell connects.
export async function startDisplay() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-ac'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let said = '';
  let told = '';
  proc.stderr.on('data', (d) => (said = (said + d).slice(-2000)));
  proc.stdio[3].on('data', (d) => (told += d));
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve(signal ?? code)));
  let ended;
  exited.then((how) => (ended = how));
  try {
    await until(() => ended !== undefined || /^\d+\n/.test(told), 10000, 'Xvfb to name its display');
  } catch (e) {
    proc.kill();
    throw new Error(`${e.message}; Xvfb said: ${said}`);
  }
  if (ended !== undefined) throw new Error(`Xvfb ended (${ended}) before it named a display; it said: ${said}`);
  proc.stdio[3].destroy();
  const display = `:${parseInt(told, 10)}`;
  const env = () => {
    if (ended !== undefined) throw new Error(`the display ${display} has ended (${ended}); Xvfb said: ${said}`);
    return { ...process.env, DISPLAY: display };
  };
  return {
    display,
    stop: async () => {
      if (ended === undefined) proc.kill();
      await exited;
    },
    run: (cmd, args) => execFileSync(cmd, args, { env: env() }).toString(),
    // The same for a tool whose output (and input, if given) is binary.
    runBinary: (cmd, args, input) => execFileSync(cmd, args,
      { env: env(), input, maxBuffer: 256 * 1024 * 1024, stdio: ['pipe', 'pipe', 'ignore'] }),
  };
}

// pages: { '/path': html or (req, res) => answer }. Returns the base URL on "localhost" (an admitted
// host) and the same server on 127.0.0.1 (another origin).
// `port` 0 takes a free one.
export async function startServer(pages, port = 0) {
  const reports = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'POST' && url.pathname.startsWith('/report/')) {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        const name = url.pathname.slice('/report/'.length);
        if (!reports.has(name)) reports.set(name, []);
        reports.get(name).push(JSON.parse(body));
        res.setHeader('access-control-allow-origin', '*');
        res.end('ok');
      });
      return;
    }
    const page = pages[url.pathname];
    if (typeof page === 'function') return page(req, res); // a route that answers by itself
    if (page === undefined) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(page);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  port = server.address().port;
  return {
    origin: `http://localhost:${port}`,
    otherOrigin: `http://127.0.0.1:${port}`,
    // The same server as another site: on the Windows build a name Chromium
    // resolves to 127.0.0.1 (scripts/windows-e2e.sh: every *.test name).
    siteOrigin: windowsBuild ? `http://frame.test:${port}` : `http://127.0.0.1:${port}`,
    reports,
    report: (name, timeoutMs = 15000) =>
      until(() => reports.get(name)?.[0], timeoutMs, `report ${name}`, () => reportsSeen(reports)),
    close: () => new Promise((r) => server.close(r)),
  };
}

// A display and a page server for one test file: started before its tests
// and stopped after them. `pages` may be a function of the running server, for
// pages that name its other origin. Returns { display, server }, filled in once
// the tests start.
export function useDisplayAndServer(pages) {
  const env = {};
  before(async () => {
    env.display = await startDisplay();
    const table = {};
    env.server = await startServer(table);
    Object.assign(table, typeof pages === 'function' ? pages(env.server) : pages);
  });
  after(async () => {
    await env.server?.close();
    await env.display?.stop();
    // A report fails the file even when the run it came from passed its checks.
    if (sanitizerReports.length) throw new Error('sanitizer reports:\n' + sanitizerReports.join('\n\n'));
  });
  return env;
}

// Starts the shell on `url`; without `display` it runs with no display at all.
// `options.binary` and `options.args` start another program of ours (korvel-dev,
// the product) or give the test shell more arguments; `args` replaces [url].
export function startShell(url, display, { binary = shellBinary, args = [url] } = {}) {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (display) env.DISPLAY = display.display;
  if (windowsBuild) Object.assign(env, { KORVEL_WINEPREFIX: winePrefix, KORVEL_WINE_TMPDIR: wineTmpdir });
  const proc = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let stderr = '';
  let buffered = '';
  proc.stdout.on('data', (d) => {
    buffered += d;
    const parts = buffered.split('\n');
    buffered = parts.pop();
    lines.push(...parts);
  });
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => {
    // 'close', not 'exit': standard error is read to its end.
    proc.on('close', (code, signal) => {
      if (sanitized && sanitizerReport(stderr)) sanitizerReports.push(`${url}:\n${stderr}`);
      resolve({ code, signal, stderr });
    });
  });
  return {
    pid: proc.pid,
    lines,
    exited,
    waitForLine: (re, timeoutMs = 15000) =>
      until(() => lines.find((l) => re.test(l)), timeoutMs, String(re), () => shellSeen(lines, stderr)),
    seen: () => shellSeen(lines, stderr),
    count: (re) => lines.filter((l) => re.test(l)).length,
    // Asks the shell to end as the desktop would; it shuts down as when its last
    // window closes. Resolves with { code, signal, stderr }.
    stop: async () => {
      proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 15000);
      const result = await exited;
      clearTimeout(timer);
      if (result.signal === 'SIGKILL') throw new Error('the shell did not end after SIGTERM');
      return result;
    },
  };
}

// A page whose script runs `body` (an async function body with `report(name, value)`
// in scope) as the document's first script.
export function page(body, extraHtml = '') {
  return `<!doctype html><html><head><meta charset="utf-8"><title>e2e</title><script>
const report = (name, value) => fetch('/report/' + name, { method: 'POST', body: JSON.stringify(value) });
(async () => { ${body} })().catch((e) => report('error', String(e && e.stack || e)));
</script></head><body>${extraHtml}</body></html>`;
}

export { sleep, until };
