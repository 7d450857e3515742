// Hostile servers against native HTTP requests in the real shell: a redirect
// out of the URL scope, bodies no reply could carry, responses that announce a
// large body and stall, and many clients. The shell answers each with an error
// or a bounded cost, and goes on answering.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { startShell, page, useDisplayAndServer, until } from './harness.mjs';

const MiB = 1024 * 1024;
const stallLength = 300 * MiB; // below every response type's bound: these are kept waiting

// A server outside the URL scope (127.0.0.1 on a port of its own): it counts
// what reaches it.
const outside = { connections: 0, requests: 0 };
const outsideServer = http.createServer((req, res) => {
  outside.requests++;
  res.end('metadata token');
});
outsideServer.on('connection', () => outside.connections++);
await new Promise((resolve) => outsideServer.listen(0, '127.0.0.1', resolve));
const outsidePort = outsideServer.address().port;
after(() => new Promise((resolve) => outsideServer.close(resolve)));


let stalled = 0;
let openGate;
const gate = new Promise((resolve) => (openGate = resolve));
const held = new Set();
const hold = (res) => {
  held.add(res);
  res.on('close', () => held.delete(res));
};

// Writes `total` bytes of `byte` in 1 MiB parts as the reader takes them, until
// it goes away.
function stream(res, total, byte) {
  const part = Buffer.alloc(MiB, byte);
  let sent = 0;
  const more = () => {
    while (sent < total) {
      sent += part.length;
      if (!res.write(part)) return res.once('drain', more);
    }
    res.end();
  };
  res.on('close', () => (sent = total));
  more();
}

// The page's side: `body` runs with `http`, `base` and `request` in scope.
const hostilePage = (body) => page(`
    const http = (message) => window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: 'Http', message });
    const base = 'http://localhost:' + location.port;
    const request = (client, options) => http({ cmd: 'httpRequest', client, options })
      .then((res) => ({ status: res.status, length: res.data.length }), (e) => String(e));
    const client = await http({ cmd: 'createClient' });
    ${body}`);

const pages = {
  '/redirect': hostilePage(`
    report('redirect', await request(client, { method: 'PUT', url: base + '/go-out',
      headers: { Metadata: 'true' }, body: { type: 'Text', payload: 'x' }, responseType: 2 }));`),
  '/bodies': hostilePage(`
    await fetch('/gate'); // answered once the test has measured the shell
    // Four responses that announce a large body and stall: left running.
    for (let i = 0; i < 4; i++) request(client, { method: 'GET', url: base + '/stall', responseType: 2 });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    report('stalling', await request(client, { method: 'GET', url: base + '/ok', responseType: 2 }));
    const r = {};
    r.announced = await request(client, { method: 'GET', url: base + '/gigabyte-announced', responseType: 3 });
    r.streamedBytes = await request(client, { method: 'GET', url: base + '/streamed?600', responseType: 3 });
    r.streamedText = await request(client, { method: 'GET', url: base + '/streamed?400', responseType: 2 });
    r.after = await request(client, { method: 'GET', url: base + '/ok', responseType: 2 });
    report('bodies', r);`),
  '/many': hostilePage(`
    // Many clients, one request each: they share the shell's connections.
    let answered = 0;
    for (let i = 0; i < 3000; i += 100) {
      const batch = [];
      for (let k = 0; k < 100; k++) {
        batch.push(http({ cmd: 'createClient' }).then((c) => request(c, { method: 'GET', url: base + '/ok', responseType: 2 })));
      }
      answered += (await Promise.all(batch)).filter((a) => a.status === 200).length;
    }
    report('many', answered);`),
  '/go-out': (req, res) => {
    res.writeHead(307, { location: `http://127.0.0.1:${outsidePort}/internal` });
    res.end('moved');
  },
  '/gigabyte-announced': (req, res) => {
    hold(res);
    res.writeHead(200, { 'content-length': String(1024 * MiB) });
    res.write('0123456789');
  },
  '/streamed': (req, res) => {
    const mib = Number(new URL(req.url, 'http://x').search.slice(1));
    res.writeHead(200, { 'content-type': 'text/plain' }); // no length: the body ends when it ends
    stream(res, mib * MiB, 1); // control characters: the longest text per byte
  },
  '/stall': (req, res) => {
    hold(res);
    stalled++;
    res.writeHead(200, { 'content-length': String(stallLength) });
    res.write('0123456789');
  },
  '/ok': (req, res) => res.end('ok'),
  '/gate': (req, res) => gate.then(() => res.end()),
};

const env = useDisplayAndServer(pages);

// The shell's process id: our own child.
function shellPid() {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid) return entry;
  }
  throw new Error('the shell is not running');
}
const residentBytes = () =>
  Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${shellPid()}/status`, 'utf8'))[1]) * 1024;
const openDescriptors = () => fs.readdirSync(`/proc/${shellPid()}/fd`).length;

test('a redirect out of the URL scope is refused and its target sees nothing', async () => {
  const shell = startShell(env.server.origin + '/redirect', env.display);
  try {
    assert.equal(await env.server.report('redirect'),
      `url not allowed on the configured scope: http://127.0.0.1:${outsidePort}/internal`);
    assert.deepEqual(outside, { connections: 0, requests: 0 });
  } finally {
    await shell.stop();
  }
});

test('stalled bodies cost no memory, bodies no reply could carry are errors, and the shell goes on', async () => {
  const shell = startShell(env.server.origin + '/bodies', env.display);
  try {
    await shell.waitForLine(/^load-finished main /);
    const before = residentBytes();
    openGate();
    const alive = await env.server.report('stalling', 30000);
    await until(() => stalled === 4, 10000, 'four stalled requests');
    const grown = residentBytes() - before;
    assert.deepEqual(alive, { status: 200, length: 2 });
    assert.ok(grown < stallLength, `the shell grew by ${grown} bytes for four stalled responses`);

    const r = await env.server.report('bodies', 120000);
    const tooLong = (path) => new RegExp('^Network Error: error reading response body for url \\(' +
      env.server.origin.replace(/[.]/g, '\\.') + path.replace(/[?]/g, '\\?') +
      '\\): the response body is longer than \\d+ bytes, the most this request takes$');
    assert.match(r.announced, tooLong('/gigabyte-announced'));
    assert.match(r.streamedBytes, tooLong('/streamed?600'));
    assert.match(r.streamedText, tooLong('/streamed?400'));
    assert.deepEqual(r.after, { status: 200, length: 2 });
  } finally {
    for (const res of held) res.destroy();
    await shell.stop();
  }
});

test('thousands of clients with a request each share the connections and are all answered', async () => {
  const shell = startShell(env.server.origin + '/many', env.display);
  try {
    await shell.waitForLine(/^load-finished main /);
    const before = openDescriptors();
    assert.equal(await env.server.report('many', 120000), 3000);
    // Idle connections are kept in one cache with a bound, not one per client.
    const grown = openDescriptors() - before;
    assert.ok(grown <= 100, `the shell holds ${grown} more descriptors after 3000 clients`);
  } finally {
    await shell.stop();
  }
});
