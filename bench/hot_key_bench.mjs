// From a key press injected with XTest to the page's shortcut callback, in the
// real engine under Xvfb, against a bridge round trip and the bare engine round
// trip in the same run (see hot_key_latency.cpp). Three runs.
// usage: node bench/hot_key_bench.mjs BUILD_DIR   (e.g. build/dev)
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startDisplay, startServer } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const pages = {
  '/hotkey': `<!doctype html><script>
    window.__bare = () => window.ipc.postMessage('bare');
    window.__call = () => window.__KORVEL__.app.getName().then(() => window.ipc.postMessage('called'));
    window.addEventListener('load', async () => {
      await window.__KORVEL__.globalShortcut.register('Ctrl+Alt+B', () => window.ipc.postMessage('hit'));
      window.ipc.postMessage('ready');
    });</script>`,
};

const display = await startDisplay();
const server = await startServer(pages);
const env = { ...process.env, DISPLAY: display.display };
try {
  for (let run = 0; run < 3; run++) {
    // Spawned, not run synchronously: this process also serves the page.
    const proc = spawn(path.join(build, 'bench/korvel_hot_key_latency'), [server.origin + '/hotkey'],
      { env, stdio: ['ignore', 'inherit', 'inherit'] });
    const timer = setTimeout(() => proc.kill(), 120000);
    await new Promise((resolve) => proc.on('exit', resolve));
    clearTimeout(timer);
  }
} finally {
  await server.close();
  display.stop();
}
