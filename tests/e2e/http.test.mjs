// Native HTTP requests from a page in the real shell: the request leaves from
// the shell, not the engine, so the engine's cross-origin rules do not apply,
// and only URLs inside the URL scope are reached.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay, startServer, startShell, page } from './harness.mjs';

const pages = {
  '/http': page(`
    const http = (message) => window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: 'Http', message });
    const client = await http({ cmd: 'createClient' });
    const port = location.port;
    const r = {};
    r.text = await http({ cmd: 'httpRequest', client, options: {
      method: 'post', url: 'http://localhost:' + port + '/echo?x=1', query: { q: 'a b' },
      body: { type: 'Form', payload: { a: 'x y', f: { file: [104, 105] } } }, responseType: 2 } })
      .then((res) => ({ status: res.status, data: res.data, type: res.headers['content-type'] }), (e) => 'error: ' + e);
    r.refused = await http({ cmd: 'httpRequest', client, options: {
      method: 'GET', url: 'http://127.0.0.1:' + port + '/echo' } }).then(() => 'sent', (e) => e);
    await http({ cmd: 'dropClient', client });
    r.dropped = await http({ cmd: 'httpRequest', client, options: {
      method: 'GET', url: 'http://localhost:' + port + '/echo' } }).then(() => 'sent', (e) => e);
    report('http', r);`),
  '/echo': 'native',
};

let display;
let server;
before(async () => {
  display = await startDisplay();
  server = await startServer(pages);
});
after(async () => {
  await server?.close();
  display?.stop();
});

test('a page sends a native request inside the URL scope and is refused outside it', async () => {
  const shell = startShell(server.origin + '/http', display);
  try {
    const r = await server.report('http');
    assert.deepEqual(r, {
      text: { status: 200, data: 'native', type: 'text/html; charset=utf-8' },
      refused: `url not allowed on the configured scope: ${server.otherOrigin}/echo`,
      dropped: 'http client dropped or not initialized',
    });
  } finally {
    await shell.stop();
  }
});
