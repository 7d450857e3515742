// The shell behind a proxy server (Debian's tinyproxy, started here on
// 127.0.0.1 with a configuration of its own): the engine's page loads and the
// native requests of the page both go the way the desktop's proxy settings
// say, here the environment's (read by GLib's proxy resolver for the engine,
// by libproxy for the native side). The proxy's log shows what went through it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startShell, page, useDisplayAndServer, until } from './harness.mjs';

const tinyproxy = '/usr/bin/tinyproxy';
const missing = fs.existsSync(tinyproxy) ? false : 'tinyproxy is not installed (scripts/setup.sh installs it)';

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const proxies = [];
async function startProxy({ basicAuth } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-proxy-'));
  const port = await freePort();
  const log = path.join(dir, 'tinyproxy.log');
  fs.writeFileSync(path.join(dir, 'tinyproxy.conf'),
    `Port ${port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nAllow 127.0.0.1\nLogLevel Info\nLogFile "${log}"\n` +
    (basicAuth ? `BasicAuth ${basicAuth}\n` : ''));
  const proc = spawn(tinyproxy, ['-d', '-c', path.join(dir, 'tinyproxy.conf')], { stdio: 'ignore' });
  const proxy = {
    url: `http://127.0.0.1:${port}`,
    log: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''),
    stop: () => {
      proc.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  proxies.push(proxy);
  await until(() => proxy.log().includes('Starting main loop'), 10000, 'tinyproxy to start', proxy.log);
  return proxy;
}
after(() => proxies.forEach((p) => p.stop()));

// The shell with the given proxy variables and no desktop of its own to read
// settings from.
function startBehindProxy(url, display, variables) {
  const saved = { ...process.env };
  for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY', 'no_proxy',
    'NO_PROXY', 'XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'GNOME_DESKTOP_SESSION_ID', 'KDE_FULL_SESSION'])
    delete process.env[name];
  Object.assign(process.env, { GSETTINGS_BACKEND: 'memory' }, variables);
  try {
    return startShell(url, display);
  } finally {
    for (const name of Object.keys(process.env)) if (!(name in saved)) delete process.env[name];
    Object.assign(process.env, saved);
  }
}

const native = (paths) => `
  const http = (message) => window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: 'Http', message });
  const client = await http({ cmd: 'createClient' });
  const r = {};
  for (const p of ${JSON.stringify(paths)})
    r[p] = await http({ cmd: 'httpRequest', client, options: {
      method: 'GET', url: location.origin + p, responseType: 2 } }).then((res) => res.data, (e) => 'error: ' + e);
  report('native', r);`;

let pacProxies = {};
const env = useDisplayAndServer({
  '/manual': page(native(['/native-manual'])),
  '/pac': page(native(['/native-via', '/native-signed'])),
  '/native-manual': 'answered',
  '/native-via': 'answered',
  '/native-signed': 'answered',
  // Through the plain proxy for one path, the proxy that asks for a password
  // for another, every other request direct.
  '/proxy.pac': (req, res) => {
    res.setHeader('content-type', 'application/x-ns-proxy-autoconfig');
    res.end(`function FindProxyForURL(url, host) {
  if (url.indexOf("/native-via") >= 0) return "PROXY ${pacProxies.plain}";
  if (url.indexOf("/native-signed") >= 0) return "PROXY ${pacProxies.signed}";
  return "DIRECT";
}`);
  },
});

test('the page load and its native request both go through the manual proxy', { skip: missing }, async () => {
  const proxy = await startProxy();
  const shell = startBehindProxy(env.server.origin + '/manual', env.display, { http_proxy: proxy.url });
  try {
    const r = await env.server.report('native');
    assert.deepEqual(r, { '/native-manual': 'answered' });
    const log = proxy.log();
    assert.match(log, new RegExp(`GET ${env.server.origin}/manual HTTP`), 'the engine loaded the page through the proxy');
    assert.match(log, new RegExp(`GET ${env.server.origin}/native-manual HTTP`), 'the native request went through it');
  } finally {
    await shell.stop();
  }
});

test('a PAC script sends one native request through the proxy and another to a proxy that wants a password', { skip: missing }, async () => {
  const plain = await startProxy();
  const signed = await startProxy({ basicAuth: 'korvel secret' });
  pacProxies = { plain: plain.url.slice('http://'.length), signed: signed.url.slice('http://'.length) };
  env.server.reports.delete('native');
  const shell = startBehindProxy(env.server.origin + '/pac', env.display, {
    http_proxy: `pac+${env.server.otherOrigin}/proxy.pac`,
  });
  try {
    const r = await env.server.report('native');
    assert.deepEqual(r, {
      '/native-via': 'answered',
      '/native-signed': `error: Network Error: error sending request for url (${env.server.origin}/native-signed): ` +
        `the proxy ${signed.url} asks for a user name and password (Basic sign-in), which Korvel cannot give ` +
        'without asking the user: the proxy answered 407 Proxy Authentication Required',
    });
    assert.match(plain.log(), /\/native-via HTTP/);
    // Only the native side is asked of here: GLib's resolver in the engine's
    // network process does not take libproxy's "pac+" form of the variables.
    assert.match(signed.log(), /\/native-signed HTTP/);
  } finally {
    await shell.stop();
  }
});
