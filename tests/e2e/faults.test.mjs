// Faults from outside the shell, in the real engine: HTTP servers that break
// off, stall, loop or flood, and files that vanish, cannot be read, or do not
// fit on their disk. Each ends in a clear error text, and the shell goes on
// answering. The same file runs against the Windows build (KORVEL_E2E_BUILD=
// windows), with that system's error codes and texts and a case of its own, a
// file another program holds open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { page, startWindowsProgram, until, useDisplayAndServer, windowsBuild } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

const MiB = 1024 * 1024;

// The Fs module's errors end in the system's text and " (os error N)": on the
// Linux build errno's; on the Windows build the Windows error code and the text
// FormatMessageW gives for it. This build's tests run under Wine, whose texts
// for those codes are its own words; Windows' are in the comments.
const systemError = windowsBuild ? {
  // ERROR_FILE_NOT_FOUND; Windows: "The system cannot find the file specified."
  missing: 'File not found. (os error 2)',
  // ERROR_ACCESS_DENIED: a folder is not a file Windows opens for reading.
  // Windows: "Access is denied."
  folder: 'Access denied. (os error 5)',
  // ERROR_CANT_RESOLVE_FILENAME; Windows: "The name of the file cannot be resolved by the system."
  linkLoop: 'The filename cannot be resolved. (os error 1921)',
  // ERROR_DISK_FULL; Windows: "There is not enough space on the disk."
  full: 'Disk full. (os error 112)',
  // ERROR_SHARING_VIOLATION; Windows: "The process cannot access the file
  // because it is being used by another process."
  sharing: 'Sharing violation. (os error 32)',
} : {
  missing: 'No such file or directory (os error 2)',
  folder: 'Is a directory (os error 21)',
  linkLoop: 'Too many levels of symbolic links (os error 40)',
  permission: 'Permission denied (os error 13)',
  full: 'No space left on device (os error 28)',
};
const stalled = new Set(); // sockets of requests that are never answered

// A page that runs the table `rows[name]` ([row name, message] pairs for
// `module`) one row after the other and reports each row's outcome as
// { ok: value } or { error: text }.
const rowsPage = (name, module) => page(String.raw`
  const rows = await (await fetch('/rows?table=${name}')).json();
  const invoke = (message) => window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: '${module}', message });
  const client = '${module}' === 'Http' ? await invoke({ cmd: 'createClient' }) : null;
  const out = {};
  for (const [row, message] of rows) {
    if (client !== null) message.client = client;
    out[row] = await invoke(message).then((ok) => ({ ok }), (error) => ({ error }));
  }
  report('${name}', out);`);

const rows = {};

const pages = {
  '/rows': (req, res) => res.end(JSON.stringify(rows[new URL(req.url, 'http://x').searchParams.get('table')])),
  '/http': rowsPage('http', 'Http'),
  '/files': rowsPage('files', 'Fs'),
  '/permission': rowsPage('permission', 'Fs'),
  '/disk': rowsPage('disk', 'Fs'),
  '/held': rowsPage('held', 'Fs'),
  // 20,000 reads of race.txt in bursts of 1,000: readTextFile, readFile and
  // exists in turn. Reports how often each distinct answer came.
  '/race': page(String.raw`
    const invoke = (message) => window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: 'Fs', message });
    const content = 'race content\n';
    const answers = {};
    const count = (key) => (answers[key] = (answers[key] || 0) + 1);
    // Every 10 s, the requests not yet answered: a lost reply shows here.
    const pending = new Map();
    const watch = setInterval(() => report('race-pending', { answered: Object.values(answers).reduce((a, b) => a + b, 0),
      pending: [...pending].slice(0, 10) }), 10000);
    for (let first = 0; first < 20000; first += 1000) {
      const burst = [];
      for (let k = first; k < first + 1000; k++) {
        const cmd = ['readTextFile', 'readFile', 'exists'][k % 3];
        const call = invoke({ cmd, path: 'race.txt', options: { dir: 11 } });
        pending.set(k, cmd);
        burst.push(call.then((v) => {
          if (cmd === 'exists') return count(cmd + ': ' + v);
          const text = cmd === 'readFile' ? new TextDecoder().decode(new Uint8Array(v)) : v;
          count(cmd + ': ' + (text === content ? 'the content' : JSON.stringify(text)));
        }, (e) => count(cmd + ' failed: ' + e)).finally(() => pending.delete(k)));
      }
      await Promise.all(burst);
    }
    clearInterval(watch);
    report('race', answers);`),

  '/ok': (req, res) => res.end('fine'),
  // Promises 100 bytes, sends 50, then drops the connection.
  '/half': (req, res) => {
    res.writeHead(200, { 'content-length': '100', 'content-type': 'text/plain' });
    res.write('x'.repeat(50), () => setTimeout(() => res.socket.destroy(), 50));
  },
  '/never': (req) => {
    stalled.add(req.socket);
    req.socket.on('close', () => stalled.delete(req.socket));
  },
  '/loop-a': (req, res) => res.writeHead(302, { location: '/loop-b' }).end(),
  '/loop-b': (req, res) => res.writeHead(302, { location: '/loop-a' }).end(),
  // A response whose one header is a mebibyte long.
  '/big-header': (req) => {
    req.socket.on('error', () => {});
    req.socket.end(`HTTP/1.1 200 OK\r\nx-big: ${'a'.repeat(MiB)}\r\ncontent-length: 2\r\n\r\nok`);
  },
  // A mebibyte of headers in 1,024 lines of 1,000 bytes.
  '/many-headers': (req) => {
    req.socket.on('error', () => {});
    const lines = Array.from({ length: 1024 }, (_, i) => `x-h${i}: ${'a'.repeat(1000)}\r\n`).join('');
    req.socket.end(`HTTP/1.1 200 OK\r\n${lines}content-length: 2\r\n\r\nok`);
  },
  // Closes the connection without a byte of answer.
  '/empty': (req) => req.socket.destroy(),
};

const env = useDisplayAndServer(pages);

// Runs the table `name` in a shell living in `home` and answers the page's
// report; the shell must then end with status 0.
async function runRows(name, home, table) {
  rows[name] = table;
  const shell = startShellWithEnv(`${env.server.origin}/${name}`, env.display, home.env);
  let report, ended;
  try {
    report = await reportOf(env.server, shell, name, 30000);
  } finally {
    ended = await shell.stop();
    env.server.reports.clear();
  }
  assert.equal(ended.code, 0, 'exit status of the shell');
  return report;
}

test('HTTP servers that break off, stall, loop or flood: exact network errors, then a normal answer', async () => {
  const home = makeHome();
  const get = (route, extra = {}) => ({ cmd: 'httpRequest', options: {
    method: 'GET', url: env.server.origin + route, responseType: 2, ...extra } });
  try {
    const r = await runRows('http', home, [
      ['half', get('/half')],
      ['never', get('/never', { timeout: { secs: 1, nanos: 0 } })],
      ['never, whole seconds', get('/never', { timeout: 1 })],
      ['loop', get('/loop-a')],
      ['big header', get('/big-header')],
      ['many headers', get('/many-headers')],
      ['empty', get('/empty')],
      ['afterwards', get('/ok')],
    ]);
    const o = env.server.origin;
    const sending = (route) => `Network Error: error sending request for url (${o}${route})`;
    // The cause must say that the headers were too large; the HTTP library's own words may vary.
    for (const [row, route] of [['big header', '/big-header'], ['many headers', '/many-headers']]) {
      const tooLarge = new RegExp(`^${escape(sending(route))}: (?=.*\\bheaders?\\b)(?=.*(too (large|long|big)|exceed|maximum))`, 'i');
      if (tooLarge.test(r[row].error ?? '')) r[row] = 'says the headers are too large';
    }
    assert.deepEqual(r, {
      half: { error: `${sending('/half')}: transfer closed with 50 bytes remaining to read` },
      never: { error: `${sending('/never')}: operation timed out` },
      'never, whole seconds': { error: `${sending('/never')}: operation timed out` },
      // The redirect limit is 10; the error names the URL whose answer was the eleventh redirect.
      loop: { error: `Network Error: error following redirect for url (${o}/loop-a): too many redirects` },
      'big header': 'says the headers are too large',
      'many headers': 'says the headers are too large',
      empty: { error: `${sending('/empty')}: Empty reply from server` },
      afterwards: { ok: { url: `${o}/ok`, status: 200, headers: r.afterwards.ok?.headers, rawHeaders: r.afterwards.ok?.rawHeaders, data: 'fine' } },
    });
  } finally {
    for (const socket of stalled) socket.destroy();
    home.remove();
  }
});

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

test('a file removed and recreated while it is read: each answer is the content or the missing file\'s error', async () => {
  const home = makeHome();
  const file = path.join(home.home, 'race.txt');
  fs.writeFileSync(file, 'race content\n');
  // Removes the file and puts it back (written aside, then renamed into place, so
  // it is never seen half written), as fast as it can.
  const racer = spawn(process.execPath, ['-e', `
    const fs = require('fs');
    const [file, aside] = process.argv.slice(1);
    for (;;) {
      fs.unlinkSync(file);
      fs.writeFileSync(aside, 'race content\\n');
      fs.renameSync(aside, file);
    }`, file, path.join(home.home, 'race.aside')], { stdio: 'ignore' });
  const shell = startShellWithEnv(env.server.origin + '/race', env.display, home.env);
  let ended;
  try {
    const answers = await reportOf(env.server, shell, 'race', 120000);
    // A read meets the file there, or missing; either is a true answer. Anything
    // else, such as a refusal by the scope of a file inside it, is not.
    const missing = `path: ${home.win(file)}: ${systemError.missing}`;
    const allowed = new Set([
      'readTextFile: the content', `readTextFile failed: ${missing}`,
      'readFile: the content', `readFile failed: ${missing}`,
      'exists: true', 'exists: false',
    ]);
    console.log('answers while the file comes and goes:',
      JSON.stringify(answers).replaceAll(JSON.stringify(home.win(file)).slice(1, -1), 'FILE'));
    assert.equal(Object.values(answers).reduce((a, b) => a + b, 0), 20000);
    assert.deepEqual(Object.keys(answers).filter((a) => !allowed.has(a)), [], 'answers of another kind');
    // Both outcomes were seen, so the reads did meet the file missing.
    for (const a of ['readTextFile: the content', `readTextFile failed: ${missing}`]) assert.ok(answers[a] > 0, a);
  } finally {
    const racerGone = new Promise((r) => racer.once('exit', r));
    racer.kill();
    await racerGone;
    ended = await shell.stop();
    home.remove();
    env.server.reports.clear();
  }
  assert.equal(ended.code, 0);
});

// Whether permission bits stop this process from reading a file: not for root,
// nor for a process with the capability to override them.
const permissionsHold = (() => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-permission-'));
  const probe = path.join(dir, 'probe');
  fs.writeFileSync(probe, 'x', { mode: 0 });
  try {
    fs.readFileSync(probe);
    return false;
  } catch {
    return true;
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
})();

const readIn = (cmd, name) => ({ cmd, path: name, options: { dir: 11 } });

test('files that cannot be read, a folder and a link loop: clear texts, and the shell goes on', async () => {
  const home = makeHome();
  const h = (name) => home.win(path.join(home.home, name));
  fs.mkdirSync(path.join(home.home, 'folder'));
  fs.symlinkSync('loop-b', path.join(home.home, 'loop-a'));
  fs.symlinkSync('loop-a', path.join(home.home, 'loop-b'));
  fs.writeFileSync(path.join(home.home, 'small.txt'), 'small');
  try {
    const r = await runRows('files', home, [
      ['a folder', readIn('readTextFile', 'folder')],
      ['a folder as bytes', readIn('readFile', 'folder')],
      ['a link loop', readIn('readTextFile', 'loop-a')],
      ['afterwards', readIn('readTextFile', 'small.txt')],
    ]);
    assert.deepEqual(r, {
      'a folder': { error: `path: ${h('folder')}: ${systemError.folder}` },
      'a folder as bytes': { error: `path: ${h('folder')}: ${systemError.folder}` },
      'a link loop': { error: `path: ${h('loop-a')}: ${systemError.linkLoop}` },
      afterwards: { ok: 'small' },
    });
  } finally {
    home.remove();
  }
});

test('a file without read permission: "Permission denied"', {
  skip: windowsBuild ? 'Windows build under Wine: Windows refuses a read through the file\'s security descriptor, ' +
    'which this test cannot set through Wine; Wine makes the POSIX mode bits the read-only attribute only, and opens a file of mode 0 for reading'
    : !permissionsHold && 'this process reads files whatever their permission bits (it runs as root), so no file is unreadable to the shell it starts',
}, async () => {
  const home = makeHome();
  const locked = path.join(home.home, 'locked.txt');
  fs.writeFileSync(locked, 'locked', { mode: 0 });
  try {
    const r = await runRows('permission', home, [['locked', readIn('readTextFile', 'locked.txt')]]);
    assert.deepEqual(r, { locked: { error: `path: ${home.win(locked)}: ${systemError.permission}` } });
  } finally {
    home.remove();
  }
});

test('a full disk: writeFile fails with the full disk\'s error, and the file it would overwrite is kept', async (t) => {
  const home = makeHome();
  // The desktop folder, inside the file-system scope, becomes a 64 KiB disk.
  // The Windows build's desktop is the profile's Desktop folder; Wine reaches
  // the disk through drive Z: and reports its ENOSPC as ERROR_DISK_FULL.
  const desktop = windowsBuild ? path.join(home.home, 'Desktop') : home.desktop;
  fs.mkdirSync(desktop, { recursive: true });
  if (!home.mountTmpfs(desktop, '64k')) {
    home.remove();
    t.skip('cannot mount a tmpfs here (mounting needs root); the full-disk case is not run');
    return;
  }
  const keep = path.join(desktop, 'keep.txt');
  fs.writeFileSync(keep, 'precious data\n');
  const tooBig = Array.from({ length: 128 * 1024 }, (_, i) => i & 255);
  const write = (name) => ({ cmd: 'writeFile', path: name, contents: tooBig, options: { dir: 6 } });
  try {
    const r = await runRows('disk', home, [
      ['overwrite', write('keep.txt')],
      ['new file', write('new.txt')],
      ['afterwards', { cmd: 'exists', path: 'keep.txt', options: { dir: 6 } }],
    ]);
    const full = { error: systemError.full };
    assert.deepEqual(r, { overwrite: full, 'new file': full, afterwards: { ok: true } });
    // A failed overwrite must lose nothing: the existing file keeps its content.
    // The shell opens the file truncated and then writes, so a disk that fills
    // up part way leaves the old content gone; this assertion holds the shell
    // to keeping it.
    const kept = fs.readFileSync(keep);
    assert.ok(kept.equals(Buffer.from('precious data\n')), 'the file that a failed overwrite would have replaced ' +
      `lost its content: it holds ${kept.length} bytes, starting ${JSON.stringify(kept.subarray(0, 12).toString('latin1'))}`);
  } finally {
    home.remove();
  }
});

test('a file another program holds open sharing nothing: reads, a write and a removal fail with "Sharing violation", and it is kept', {
  skip: windowsBuild ? false : 'Linux build: Linux files have no sharing modes, so another program\'s open file can be read and replaced',
}, async () => {
  const home = makeHome();
  const held = path.join(home.home, 'held.txt');
  fs.writeFileSync(held, 'held content\n');
  fs.writeFileSync(path.join(home.home, 'small.txt'), 'small');
  // A second Windows program under the shell's Wine server, which enforces
  // sharing modes between the programs it serves.
  const holder = startWindowsProgram('tests/platform/windows/korvel_child_probe.exe', [`hold:${home.win(held)}`, 'line']);
  let said = '';
  holder.stdout.on('data', (d) => (said += d));
  const holderGone = new Promise((r) => holder.once('close', r));
  try {
    await until(() => /^(held|hold failed.*)\r?$/m.exec(said), 30000, 'the holder to open the file', () => said);
    assert.match(said, /^held\r?$/m);
    const r = await runRows('held', home, [
      ['read', readIn('readTextFile', 'held.txt')],
      ['read as bytes', readIn('readFile', 'held.txt')],
      ['write', { cmd: 'writeFile', path: 'held.txt', contents: [1, 2, 3], options: { dir: 11 } }],
      ['copy from it', { cmd: 'copyFile', source: 'held.txt', destination: 'copy.txt', options: { dir: 11 } }],
      ['remove', { cmd: 'removeFile', path: 'held.txt', options: { dir: 11 } }],
      ['there', { cmd: 'exists', path: 'held.txt', options: { dir: 11 } }],
      ['another file', readIn('readTextFile', 'small.txt')],
    ]);
    const violation = `path: ${home.win(held)}: ${systemError.sharing}`;
    assert.deepEqual(r, {
      read: { error: violation },
      'read as bytes': { error: violation },
      write: { error: violation },
      'copy from it': { error: `source: ${home.win(held)}, dest: ${home.win(path.join(home.home, 'copy.txt'))}: ${systemError.sharing}` },
      remove: { error: violation },
      there: { ok: true },
      'another file': { ok: 'small' },
    });
  } finally {
    holder.stdin.end();
    await holderGone;
  }
  try {
    assert.equal(fs.readFileSync(held, 'utf8'), 'held content\n', 'the held file, once its holder ended');
    assert.deepEqual(fs.readdirSync(home.home).filter((n) => n.startsWith('.korvel-') || n === 'copy.txt'), [],
      'what the failed write and copy left');
  } finally {
    home.remove();
  }
});
