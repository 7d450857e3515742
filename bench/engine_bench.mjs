// The bridge round trip against the bare engine round trip
// (korvel_engine_round_trip), under Xvfb with the pages served on 127.0.0.1.
// Start-up is bench/startup_bench.mjs.
// usage: node bench/engine_bench.mjs BUILD_DIR   (e.g. build/dev)
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startDisplay, startServer } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
// The round-trip pages take turns: each runs `window.__go(n)` when the native
// side asks, then posts "block" (see engine_round_trip.cpp).
const pages = {
  '/bridge': `<!doctype html><script>
    window.__go = async (n) => {
      for (let i = 0; i < n; i++) await window.__KORVEL__.app.getName();
      window.ipc.postMessage('block');
    };
    window.addEventListener('load', () => window.ipc.postMessage('ready'));</script>`,
  '/bare': `<!doctype html><script>
    let left = 0;
    window.__next = () => window.ipc.postMessage(left-- > 0 ? 'b' : 'block');
    window.__go = (n) => { left = n; window.__next(); };
    window.addEventListener('load', () => window.ipc.postMessage('ready'));</script>`,
};

const display = await startDisplay();
const server = await startServer(pages);
const env = { ...process.env, DISPLAY: display.display };

try {
  // Spawned, not run synchronously: this process also serves the pages.
  for (let run = 0; run < 3; run++) {
    const proc = spawn(path.join(build, 'bench/korvel_engine_round_trip'),
      [server.origin + '/bridge', server.origin + '/bare'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
    const timer = setTimeout(() => proc.kill(), 120000);
    await new Promise((resolve) => proc.on('exit', resolve));
    clearTimeout(timer);
  }
} finally {
  await server.close();
  display.stop();
}
