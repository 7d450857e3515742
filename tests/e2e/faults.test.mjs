// Faults from outside the shell, in the real engine: HTTP servers that break
// off, stall, loop or flood, and files that vanish, cannot be read, or do not
// fit on their disk. Each ends in a clear error text, and the shell goes on
// answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { page, useDisplayAndServer } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

const MiB = 1024 * 1024;
const stalled = new Set(); // sockets of requests that are never answered

// Runs `rows` ([name, message of the module] pairs, `module` per row) one after
// the other and reports each row's outcome as { ok: value } or { error: text }.
const rowsPage = (name, module) => page(String.raw`
  const rows = await (await fetch('/rows/${name}')).json();
  const invoke = (message) => window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: '${module}', message });
  const client = '${module}' === 'Http' ? await invoke({ cmd: 'createClient' }) : null;
  const out = {};
  for (const [row, message] of rows) {
    if (client !== null) message.client = client;
    out[row] = await invoke(message).then((ok) => ({ ok }), (error) => ({ error }));
  }
  report('${name}', out);`);

const rows = {};

const pages = {
  '/rows/http': (req, res) => res.end(JSON.stringify(rows.http)),
  '/rows/files': (req, res) => res.end(JSON.stringify(rows.files)),
  '/rows/disk': (req, res) => res.end(JSON.stringify(rows.disk)),
  '/http-faults': rowsPage('http', 'Http'),
  '/files': rowsPage('files', 'Fs'),
  '/disk': rowsPage('disk', 'Fs'),

  '/ok': (req, res) => res.end('fine'),
  // Promises 100 bytes, sends 50, then drops the connection.
  '/half': (req, res) => {
    res.writeHead(200, { 'content-length': '100', 'content-type': 'text/plain' });
    res.write('x'.repeat(50), () => setTimeout(() => res.socket.destroy(), 50));
  },
  '/never': (req) => {
    stalled.add(req.socket);
    req.socket.on('close', () => stalled.delete(req.socket));
  },
  '/loop-a': (req, res) => res.writeHead(302, { location: '/loop-b' }).end(),
  '/loop-b': (req, res) => res.writeHead(302, { location: '/loop-a' }).end(),
  // A response whose one header is a mebibyte long.
  '/big-header': (req) => {
    req.socket.on('error', () => {});
    req.socket.end(`HTTP/1.1 200 OK\r\nx-big: ${'a'.repeat(MiB)}\r\ncontent-length: 2\r\n\r\nok`);
  },
  // Closes the connection without a byte of answer.
  '/empty': (req) => req.socket.destroy(),
};

const env = useDisplayAndServer(pages);

test('HTTP servers that break off, stall, loop or flood: exact network errors, then a normal answer', async () => {
  const home = makeHome();
  const get = (route, extra = {}) => ({ cmd: 'httpRequest', options: {
    method: 'GET', url: env.server.origin + route, responseType: 2, ...extra } });
  rows.http = [
    ['half', get('/half')],
    ['never', get('/never', { timeout: { secs: 1, nanos: 0 } })],
    ['never, whole seconds', get('/never', { timeout: 1 })],
    ['loop', get('/loop-a')],
    ['big header', get('/big-header')],
    ['empty', get('/empty')],
    ['afterwards', get('/ok')],
  ];
  const shell = startShellWithEnv(env.server.origin + '/http-faults', env.display, home.env);
  try {
    const r = await reportOf(env.server, shell, 'http', 30000);
    const o = env.server.origin;
    const sending = (route) => `Network Error: error sending request for url (${o}${route})`;
    // The cause must say that the header was too large; the HTTP library's own words may vary.
    const tooLarge = new RegExp(`^${escape(sending('/big-header'))}: [^:]*\bheaders?\b[^:]*(too (large|long|big)|exceed|max)`, 'i');
    if (tooLarge.test(r['big header'].error ?? '')) r['big header'] = 'says the header is too large';
    assert.deepEqual(r, {
      half: { error: `${sending('/half')}: transfer closed with 50 bytes remaining to read` },
      never: { error: `${sending('/never')}: operation timed out` },
      'never, whole seconds': { error: `${sending('/never')}: operation timed out` },
      // The redirect limit is 10; the error names the URL whose answer was the eleventh redirect.
      loop: { error: `Network Error: error following redirect for url (${o}/loop-a): too many redirects` },
      'big header': 'says the header is too large',
      empty: { error: `${sending('/empty')}: Empty reply from server` },
      afterwards: { ok: { url: `${o}/ok`, status: 200, headers: r.afterwards.ok?.headers, rawHeaders: r.afterwards.ok?.rawHeaders, data: 'fine' } },
    });
  } finally {
    for (const socket of stalled) socket.destroy();
    const { code } = await shell.stop();
    home.remove();
    assert.equal(code, 0);
  }
});

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}
