// Engine benchmarks under Xvfb, with pages served on 127.0.0.1:
//  1. bridge round trip vs the bare engine round trip (korvel_engine_round_trip);
//  2. process start to the page's load event: korvel-e2e vs a minimal WebKitGTK window.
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
  '/plain': '<!doctype html><html><body><h1>Korvel</h1></body></html>',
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

  const startToLoad = (binary) => new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const proc = spawn(binary, [server.origin + '/plain'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = '';
    proc.stdout.on('data', (d) => {
      seen += d;
      if (/load-finished/.test(seen)) {
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        proc.kill('SIGKILL');
        resolve(ms);
      }
    });
    proc.on('exit', () => reject(new Error(binary + ' ended before loading')));
  });
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const shell = [], minimal = [];
  for (let i = 0; i < 7; i++) {
    shell.push(await startToLoad(path.join(build, 'tests/korvel-e2e')).catch(() => NaN));
    minimal.push(await startToLoad(path.join(build, 'bench/korvel_minimal_webkit')).catch(() => NaN));
  }
  console.log(`start to load event: shell median ${median(shell).toFixed(0)} ms, minimal WebKitGTK window median ${median(minimal).toFixed(0)} ms, ratio ${(median(shell) / median(minimal)).toFixed(2)}`);
  console.log(`  shell runs: ${shell.map((x) => x.toFixed(0)).join(' ')}; minimal runs: ${minimal.map((x) => x.toFixed(0)).join(' ')}`);
} finally {
  await server.close();
  display.stop();
}
