// A child writing 100,000 short lines, delivered to the page through the real
// shell: lines per second from spawn() to the page's "close" event.
// usage: node bench/child_lines.mjs BUILD_DIR   (e.g. build/dev)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startDisplay, startServer } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const LINES = 100000;
const RUNS = 5;

const pages = {
  '/lines': `<!doctype html><script>
    const report = (v) => fetch('/report/run', { method: 'POST', body: JSON.stringify(v) });
    (async () => {
      for (let run = 0; run < ${RUNS}; run++) {
        await new Promise((resolve, reject) => {
          let lines = 0, bytes = 0;
          const t0 = performance.now();
          const cmd = new window.__KORVEL__.shell.Command('sh', ['-c', 'exec seq 1 ${LINES}']);
          cmd.stdout.on('data', (l) => { lines++; bytes += l.length; });
          cmd.on('close', (p) => {
            report({ lines, bytes, ms: performance.now() - t0, code: p.code }).then(resolve);
          });
          cmd.spawn().catch(reject);
        });
      }
    })();</script>`,
};

const display = await startDisplay();
const server = await startServer(pages);
try {
  const proc = spawn(path.join(build, 'tests/korvel-e2e'), [server.origin + '/lines'],
    { env: { ...process.env, DISPLAY: display.display }, stdio: ['ignore', 'ignore', 'inherit'] });
  const deadline = Date.now() + 600000;
  while ((server.reports.get('run')?.length ?? 0) < RUNS && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
  }
  // CPU seconds of the shell and of its web engine's processes, for what bounds the rate.
  const ticks = Number(process.env.CLK_TCK || 100);
  const cpu = (pid) => {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), ppid: Number(f[1]), s: (Number(f[11]) + Number(f[12])) / ticks };
  };
  const all = fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((n) => { try { return [Number(n), cpu(n)]; } catch { return null; } }).filter(Boolean);
  for (const [pid, c] of all) if (pid === proc.pid || c.ppid === proc.pid) console.log(`cpu ${c.name}: ${c.s.toFixed(1)} s`);
  proc.kill();
  for (const r of server.reports.get('run') ?? []) {
    console.log(`${r.lines} lines (${r.bytes} bytes, exit ${r.code}) in ${r.ms.toFixed(0)} ms: ` +
      `${Math.round(r.lines / (r.ms / 1000))} lines/s`);
  }
} finally {
  await server.close();
  display.stop();
}
