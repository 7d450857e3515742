// Large payloads as a page sees them (korvel_engine_payload), under Xvfb with
// the page served on 127.0.0.1 and the 16 MiB file in a temporary folder.
// usage: node bench/payload_bench.mjs BUILD_DIR [RUNS]   (e.g. build/dev)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, startServer } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const runs = Number(process.argv[3] || 1);
const page = `<!doctype html><script>
  const K = window.__KORVEL__;
  const Temp = K.fs.BaseDirectory.Temp;
  const files = {};
  for (const size of [16 << 20, 1 << 20, 64 << 10]) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7919) % 251;
    files[size] = { bytes, numbers: Array.from(bytes) };
  }
  const replacer = (key, value) => (value instanceof Map ? Object.fromEntries(value.entries()) : value);
  // A message sent as the page scripts sent it before, or (replacer null) with
  // nothing but the wire format's own cost; resolved by the reply.
  const send = (message, withReplacer) => new Promise((resolve, reject) => {
    const ok = K.transformCallback((r) => resolve(r), true);
    const error = K.transformCallback((e) => reject(e), true);
    const envelope = { cmd: 'korvel', callback: ok, error, __korvelModule: 'Fs', message };
    window.ipc.postMessage(withReplacer ? JSON.stringify(envelope, replacer) : JSON.stringify(envelope));
  });
  const calls = {
    read: async (size) => {
      const d = await K.fs.readBinaryFile('big-' + size + '.bin', { dir: Temp });
      if (d.length !== size || d[size - 7] !== files[size].bytes[size - 7]) throw new Error('wrong bytes');
    },
    write: (size) => K.fs.writeBinaryFile('out.bin', files[size].bytes, { dir: Temp }),
    'write-old': (size) => send({ cmd: 'writeFile', path: 'out.bin', contents: Array.from(files[size].bytes),
      options: { dir: Temp } }, true),
    'read-raw': (size) => K.korvel.invoke('korvel', { __korvelModule: 'Fs',
      message: { cmd: 'readFile', path: 'big-' + size + '.bin', options: { dir: Temp } } }),
    'write-raw': (size) => send({ cmd: 'writeFile', path: 'out.bin', contents: files[size].numbers,
      options: { dir: Temp } }, false),
  };
  window.__go = async (kind, size, n) => {
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await calls[kind](size);
      window.ipc.postMessage('ms ' + kind + ' ' + size + ' ' + (performance.now() - t0));
    }
    window.ipc.postMessage('block');
  };
  window.addEventListener('load', () => window.ipc.postMessage('ready'));</script>`;

const display = await startDisplay();
const server = await startServer({ '/payload': page });
try {
  for (let run = 0; run < runs; run++) {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-payload-'));
    const env = { ...process.env, DISPLAY: display.display, TMPDIR: tmp, HOME: tmp, XDG_DATA_HOME: tmp, XDG_CACHE_HOME: tmp };
    const proc = spawn(path.join(build, 'bench/korvel_engine_payload'), [server.origin + '/payload'],
      { env, stdio: ['ignore', 'inherit', 'inherit'] });
    const timer = setTimeout(() => proc.kill(), 900000);
    await new Promise((resolve) => proc.on('exit', resolve));
    clearTimeout(timer);
    fs.rmSync(tmp, { recursive: true, force: true });
  }
} finally {
  await server.close();
  display.stop();
}
