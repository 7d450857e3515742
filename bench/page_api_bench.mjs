// The API object's own share of a round trip, in the real engine: the same
// command ("getAppName") called through window.__KORVEL__.app.getName() and
// through the raw invoke function, in alternating rounds of one page; and a
// window query ("title"), whose answer comes from the UI thread, beside them.
// usage: node bench/page_api_bench.mjs BUILD_DIR   (e.g. build/dev)
import path from 'node:path';

const build = path.resolve(process.argv[2] || 'build/dev');
// The harness reads the shell's path when it is loaded.
process.env.KORVEL_E2E ??= path.join(build, 'tests/korvel-e2e');
const { startDisplay, startServer, startShell, page } = await import('../tests/e2e/harness.mjs');

// Blocks of calls, the two kinds alternating block by block (in turn first),
// so that both meet the same conditions; each block's time per call is kept.
const blocks = 200;
const perBlock = 100;
const body = `
  const api = () => window.__KORVEL__.app.getName();
  const raw = () => window.__KORVEL_INVOKE__('korvel', { __korvelModule: 'App', message: { cmd: 'getAppName' } });
  const query = () => window.__KORVEL_INVOKE__('korvel', { __korvelModule: 'Window',
    message: { cmd: 'manage', data: { cmd: { type: 'title' } } } });
  const time = async (call) => {
    const t0 = performance.now();
    for (let i = 0; i < ${perBlock}; i++) await call();
    return (performance.now() - t0) * 1000 / ${perBlock};
  };
  for (let i = 0; i < 500; i++) { await api(); await raw(); await query(); }  // warm-up
  const r = { api: [], raw: [], query: [] };
  const kinds = [['api', api], ['raw', raw], ['query', query]];
  for (let k = 0; k < ${blocks}; k++) {
    for (let j = 0; j < 3; j++) {
      const [name, call] = kinds[(k + j) % 3];
      r[name].push(await time(call));
    }
  }
  report('times', r);`;

const display = await startDisplay();
const server = await startServer({ '/bench': page(body) });
const shell = startShell(server.origin + '/bench', display);
try {
  const r = await server.report('times', 300000);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const api = median(r.api), raw = median(r.raw);
  // Each block against its neighbour of the other kind.
  const paired = median(r.api.map((a, k) => a / r.raw[k]));
  const query = median(r.query), queryPaired = median(r.query.map((q, k) => q / r.raw[k]));
  console.log(`getAppName round trip, ${blocks} blocks of ${perBlock} calls each: ` +
    `API object median ${api.toFixed(1)} us, raw invoke median ${raw.toFixed(1)} us; ` +
    `API share: ${((api / raw - 1) * 100).toFixed(1)} % of the medians, ${((paired - 1) * 100).toFixed(1)} % median of paired blocks`);
  console.log(`window "title" query round trip: median ${query.toFixed(1)} us; ` +
    `${(query / raw).toFixed(2)}x getAppName by the medians, ${queryPaired.toFixed(2)}x median of paired blocks`);
} finally {
  await shell.stop();
  await server.close();
  display.stop();
}
