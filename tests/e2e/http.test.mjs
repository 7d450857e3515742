// Native HTTP requests from a page in the real shell: the request leaves from
// the shell, not the engine, so the engine's cross-origin rules do not apply,
// and only URLs inside the URL scope are reached.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell, page, useDisplayAndServer } from './harness.mjs';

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

const env = useDisplayAndServer(pages);

test('a page sends a native request inside the URL scope and is refused outside it', async () => {
  const shell = startShell(env.server.origin + '/http', env.display);
  try {
    const r = await env.server.report('http');
    assert.deepEqual(r, {
      text: { status: 200, data: 'native', type: 'text/html; charset=utf-8' },
      refused: `url not allowed on the configured scope: ${env.server.otherOrigin}/echo`,
      dropped: 'http client dropped or not initialized',
    });
  } finally {
    await shell.stop();
  }
});
