// The bridge as a page sees it, on either build: the round trip of a small
// command ("getAppName" through window.__KORVEL__.app.getName()) and 16 MiB
// written and read back ("writeBinaryFile", "readBinaryFile") in the
// temporary folder, timed with the page's performance.now().
// usage: node bench/bridge_page_bench.mjs BUILD_DIR [RUNS]
//   KORVEL_E2E_BUILD=windows: the Windows build under Wine, its pages in
//   headless Chromium (scripts/windows-e2e.sh; BUILD_DIR is the Windows one).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build/dev');
const runs = Number(process.argv[3] || 3);
process.env.KORVEL_E2E ??= path.join(build, 'tests/korvel-e2e');
process.env.KORVEL_WINDOWS_BUILD ??= build;
const { startDisplay, startServer, startShell, page } = await import('../tests/e2e/harness.mjs');

const body = `
  const K = window.__KORVEL__;
  const Temp = K.fs.BaseDirectory.Temp;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
  for (let i = 0; i < 200; i++) await K.app.getName();  // warm-up
  const trips = [];
  for (let b = 0; b < 20; b++) {
    const t0 = performance.now();
    for (let i = 0; i < 100; i++) await K.app.getName();
    trips.push((performance.now() - t0) * 10);  // µs per call
  }
  const size = 16 << 20;
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7919) % 251;
  const writes = [], reads = [];
  for (let r = 0; r < 3; r++) {
    let t0 = performance.now();
    await K.fs.writeBinaryFile({ path: 'bench.bin', contents: bytes.buffer }, { dir: Temp });
    writes.push(size / 1e6 / ((performance.now() - t0) / 1000));
    t0 = performance.now();
    const back = await K.fs.readBinaryFile('bench.bin', { dir: Temp });
    reads.push(size / 1e6 / ((performance.now() - t0) / 1000));
    if (back.length !== size) throw new Error('read back ' + back.length + ' bytes');
  }
  report('figures', { roundTripUs: median(trips), writeMBs: median(writes), readMBs: median(reads) });`;

const display = await startDisplay();
const server = await startServer({ '/bench': page(body) });
for (let run = 1; run <= runs; run++) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-bench-'));
  const saved = { HOME: process.env.HOME, TMPDIR: process.env.TMPDIR };
  Object.assign(process.env, { HOME: home, TMPDIR: home });
  const shell = startShell(server.origin + '/bench', display);
  for (const [name, value] of Object.entries(saved)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
  try {
    const figures = await server.report('figures', 150000);
    console.log(`run ${run}: round trip ${figures.roundTripUs.toFixed(0)} µs, ` +
      `16 MiB write ${figures.writeMBs.toFixed(0)} MB/s, read ${figures.readMBs.toFixed(0)} MB/s`);
  } catch (e) {
    console.log(`run ${run}: ${e.message}\n${shell.seen()}`);
  } finally {
    server.reports.clear();
    await shell.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}
await server.close();
display.stop();
