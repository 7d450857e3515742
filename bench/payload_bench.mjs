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
  const data = new Uint8Array(16 << 20);
  for (let i = 0; i < data.length; i++) data[i] = (i * 7919) % 251;
  window.__go = async (kind, n) => {
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      if (kind === 'read') {
        const d = await K.fs.readBinaryFile('big.bin', { dir: Temp });
        if (d.length !== data.length || d[12345] !== data[12345]) throw new Error('wrong bytes');
      } else {
        await K.fs.writeBinaryFile('out.bin', data, { dir: Temp });
      }
      window.ipc.postMessage('ms ' + kind + ' ' + (performance.now() - t0));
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
