// The web process's memory for a 16 MiB file write from the page: how far its
// resident set grows during one call (peak during the call less the resident
// set just before it), for the page API's write and for the write as the page
// scripts made it before (the bytes through Array.from, the message through
// JSON.stringify with the Map replacer), alternating. The peak is the kernel's
// high-water mark, reset before each call (/proc/PID/clear_refs).
// usage: node bench/payload_memory.mjs BUILD_DIR [ROUNDS]   (e.g. build/dev)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { page, startDisplay, startServer } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const rounds = Number(process.argv[3] || 5);
const size = 16 << 20;

// The web processes below `root` (the engine may start them through a sandbox).
function webProcesses(root) {
  const children = new Map();
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(pid), comm });
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const c of children.get(pid) || []) {
      if (c.comm.startsWith('WebKitWebProces')) found.push(c.pid);
      walk(c.pid);
    }
  };
  walk(root);
  return found;
}

function statusKiB(pid, field) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field + ':'));
  return Number(line.split(/\s+/)[1]);
}

let shellPid = 0;
let before = 0;
const growth = { api: [], before: [] };
const mark = (req, res) => {
  const url = new URL(req.url, 'http://x');
  const [what, kind] = [url.searchParams.get('what'), url.searchParams.get('kind')];
  const pids = webProcesses(shellPid);
  if (pids.length !== 1) throw new Error(`expected one web process, found ${pids.length}`);
  const pid = pids[0];
  if (what === 'start') {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); // the high-water mark back to the resident set
    before = statusKiB(pid, 'VmRSS');
  } else {
    growth[kind].push((statusKiB(pid, 'VmHWM') - before) / 1024);
  }
  res.end('ok');
};

const body = `
  const K = window.__KORVEL__;
  const Temp = K.fs.BaseDirectory.Temp;
  const bytes = new Uint8Array(${size});
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) % 251;
  const replacer = (key, value) => (value instanceof Map ? Object.fromEntries(value.entries()) : value);
  const writes = {
    api: () => K.fs.writeBinaryFile('out.bin', bytes, { dir: Temp }),
    before: () => new Promise((resolve, reject) => {
      const ok = K.transformCallback(resolve, true);
      const error = K.transformCallback(reject, true);
      const message = { cmd: 'writeFile', path: 'out.bin', contents: Array.from(bytes), options: { dir: Temp } };
      window.ipc.postMessage(JSON.stringify({ cmd: 'korvel', callback: ok, error, __korvelModule: 'Fs', message }, replacer));
    }),
  };
  for (let round = 0; round < ${rounds}; round++) {
    for (const kind of round % 2 ? ['before', 'api'] : ['api', 'before']) {
      await new Promise((r) => setTimeout(r, 3000)); // time for the engine to collect what the last call left
      await fetch('/mark?what=start&kind=' + kind);
      await writes[kind]();
      await fetch('/mark?what=end&kind=' + kind);
    }
  }
  report('done', true);`;

const display = await startDisplay();
const server = await startServer({ '/memory': page(body), '/mark': mark });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-memory-'));
try {
  const env = { ...process.env, DISPLAY: display.display, TMPDIR: tmp, HOME: tmp, XDG_DATA_HOME: tmp, XDG_CACHE_HOME: tmp };
  const proc = spawn(path.join(build, 'tests/korvel-e2e'), [server.origin + '/memory'], { env, stdio: 'ignore' });
  shellPid = proc.pid;
  await server.report('done', 600000);
  proc.kill('SIGTERM');
  await new Promise((resolve) => proc.on('exit', resolve));
  const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
  console.log('| write of 16 MiB | web process growth, median | all |');
  console.log('| --- | --- | --- |');
  for (const kind of ['api', 'before'])
    console.log(`| ${kind} | ${median(growth[kind]).toFixed(0)} MiB | ${growth[kind].map((g) => g.toFixed(0)).join(', ')} |`);
} finally {
  await server.close();
  display.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
