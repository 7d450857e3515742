// The API object's own share of a round trip, in the real engine: the same
// command ("getAppName") called through window.__KORVEL__.app.getName() and
// through the raw invoke function, in alternating rounds of one page.
// usage: node bench/page_api_bench.mjs BUILD_DIR   (e.g. build/dev)
import path from 'node:path';
import { startDisplay, startServer, startShell, page } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] || 'build/dev');
process.env.KORVEL_E2E ??= path.join(build, 'tests/korvel-e2e');

const rounds = 15;
const perRound = 2000;
const body = `
  const api = () => window.__KORVEL__.app.getName();
  const raw = () => window.__KORVEL_INVOKE__('korvel', { __korvelModule: 'App', message: { cmd: 'getAppName' } });
  const time = async (call) => {
    const t0 = performance.now();
    for (let i = 0; i < ${perRound}; i++) await call();
    return (performance.now() - t0) * 1000 / ${perRound};
  };
  for (let i = 0; i < 500; i++) { await api(); await raw(); }  // warm-up
  const r = { api: [], raw: [] };
  for (let k = 0; k < ${rounds}; k++) {
    // Alternate which goes first, so neither always follows the other.
    if (k % 2) { r.api.push(await time(api)); r.raw.push(await time(raw)); }
    else { r.raw.push(await time(raw)); r.api.push(await time(api)); }
  }
  report('times', r);`;

const display = await startDisplay();
const server = await startServer({ '/bench': page(body) });
const shell = startShell(server.origin + '/bench', display);
try {
  const r = await server.report('times', 300000);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const api = median(r.api), raw = median(r.raw);
  console.log(`getAppName round trip, median of ${rounds} rounds of ${perRound}: ` +
    `API object ${api.toFixed(1)} us, raw invoke ${raw.toFixed(1)} us, API share ${((api / raw - 1) * 100).toFixed(1)} %`);
  console.log(`  API rounds: ${r.api.map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`  raw rounds: ${r.raw.map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  await shell.stop();
  await server.close();
  display.stop();
}
