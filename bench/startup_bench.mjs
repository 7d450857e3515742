// Start-up: process start to the start page's load event, the shell
// (korvel-e2e) against the smallest WebKitGTK window (korvel_minimal_webkit)
// loading the same page from 127.0.0.1, under Xvfb. The two take turns (the
// order flipping every pair), each start in a data folder of its own, each
// process asked to end (SIGTERM) and waited for before the next starts. A
// start that ends before loading is reported with what it printed. For the
// shell and the minimal window, the time at which each start-up step ended
// ("step" lines: korvel-e2e prints them with KORVEL_E2E_STEPS set).
// usage: node bench/startup_bench.mjs BUILD_DIR [STARTS]   (e.g. build/dev 21)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, startServer } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
const starts = Number(process.argv[3] || 21);
const programs = {
  shell: path.join(build, 'tests/korvel-e2e'),
  minimal: path.join(build, 'bench/korvel_minimal_webkit'),
};

const display = await startDisplay();
const server = await startServer({ '/plain': '<!doctype html><html><body><h1>Korvel</h1></body></html>' });

// One start: { ms, steps: { name: ms } }, or { failed: text }.
function startOnce(binary) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-start-'));
  const env = { ...process.env, DISPLAY: display.display, HOME: home, TMPDIR: home, KORVEL_E2E_STEPS: '1',
    XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config') };
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const since = () => Number(process.hrtime.bigint() - t0) / 1e6;
    const proc = spawn(binary, [server.origin + '/plain'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    let result = null;
    const steps = {};
    proc.stdout.on('data', (d) => {
      out += d;
      for (const m of out.matchAll(/^step (.+)$/gm)) if (!(m[1] in steps)) steps[m[1]] = since();
      if (result === null && /^load-finished/m.test(out)) {
        result = { ms: since(), steps };
        proc.kill('SIGTERM');
      }
    });
    proc.stderr.on('data', (d) => (err += d));
    const killer = setTimeout(() => proc.kill('SIGKILL'), 60000);
    proc.on('close', (code, signal) => {
      clearTimeout(killer);
      fs.rmSync(home, { recursive: true, force: true });
      resolve(result ?? { failed: `${path.basename(binary)} ended before loading (${code ?? signal}):\n${out}${err}` });
    });
  });
}

try {
  const times = { shell: [], minimal: [] };
  const steps = {};
  const failures = [];
  for (let i = 0; i < starts; i++) {
    for (const name of i % 2 ? ['minimal', 'shell'] : ['shell', 'minimal']) {
      const r = await startOnce(programs[name]);
      if (r.failed) {
        failures.push(r.failed);
        continue;
      }
      times[name].push(r.ms);
      for (const [step, ms] of Object.entries(r.steps)) ((steps[name] ??= {})[step] ??= []).push(ms);
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const shell = median(times.shell), minimal = median(times.minimal);
  console.log(`start to load event, ${starts} starts each: shell median ${shell.toFixed(0)} ms, minimal WebKitGTK window median ${minimal.toFixed(0)} ms, ratio ${(shell / minimal).toFixed(2)}`);
  console.log(`  shell: ${times.shell.map((x) => x.toFixed(0)).join(' ')}`);
  console.log(`  minimal: ${times.minimal.map((x) => x.toFixed(0)).join(' ')}`);
  for (const name of ['shell', 'minimal'])
    console.log(`  ${name} steps, median ms from spawn: ${Object.entries(steps[name] ?? {}).map(([s, v]) => `${s} ${median(v).toFixed(0)}`).join(', ')}`);
  for (const f of failures) console.log(`  FAILED START: ${f}`);
  if (failures.length) process.exitCode = 1;
} finally {
  await server.close();
  display.stop();
}
