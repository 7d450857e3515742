// korvel-dev against a local page server: the web team's pages use the bridge
// only for the origins named on its command line; the product reads no
// arguments at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { page, useDisplayAndServer } from './harness.mjs';
import { makeHome, reportOf, startShellWithEnv } from './load_support.mjs';

const devBinary = process.env.KORVEL_DEV;
const productBinary = process.env.KORVEL_PRODUCT;

const env = useDisplayAndServer({
  '/dev': page(String.raw`
    const out = { title: document.title };
    const api = window.__KORVEL__;
    try {
      out.name = await api.app.getName();
      out.text = await api.fs.readTextFile('note.txt', { dir: api.fs.BaseDirectory.Home });
    } catch (e) {
      out.error = String(e);
    }
    report('dev', out);`),
});

// Runs korvel-dev with `args` on the /dev page (of the server's 127.0.0.1 origin,
// which the product's own list does not admit) and answers its report.
async function runDev(extraArgs) {
  const home = makeHome();
  fs.writeFileSync(path.join(home.home, 'note.txt'), 'from the home folder');
  const url = `${env.server.otherOrigin}/dev`;
  const shell = startShellWithEnv(url, env.display, home.env, { binary: devBinary, args: ['--url', url, ...extraArgs] });
  let report, ended, title;
  try {
    report = await reportOf(env.server, shell, 'dev', 30000);
    title = env.display.run('xdotool', ['search', '--onlyvisible', '--name', '^Korvel', 'getwindowname']).trim();
  } finally {
    ended = await shell.stop();
    home.remove();
    env.server.reports.clear();
  }
  assert.equal(ended.code, 0);
  return { report, title };
}

test('korvel-dev: an origin given with --allow uses the bridge like a product page', async () => {
  const { report, title } = await runDev(['--allow', env.server.otherOrigin, '--inspector']);
  assert.deepEqual(report, { title: 'e2e', name: 'Korvel', text: 'from the home folder' });
  assert.equal(title, 'Korvel (developer shell)');
});

test('korvel-dev: without --allow the same page is refused', async () => {
  const { report } = await runDev([]);
  assert.equal(report.name, undefined);
  assert.equal(report.error, `Scope not defined for URL \`${env.server.otherOrigin}/dev\`. See ` +
    'https://korvel.com/docs/desktop/bridge#remote-access and https://korvel.com/docs/desktop/bridge#window-labels');
});

test('korvel-dev explains a wrong argument; the product reads none', async () => {
  const run = (binary, args) => new Promise((resolve) => {
    const environment = { ...process.env };
    delete environment.DISPLAY; // the product stops at the display, before any network
    const child = spawn(binary, args, { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => resolve({ code, out }));
  });
  const wrong = await run(devBinary, ['--allow']);
  assert.equal(wrong.code, 2);
  assert.match(wrong.out, /^korvel-dev: `--allow` needs a value\n\nusage: korvel-dev /);
  const help = await run(devBinary, ['--help']);
  assert.equal(help.code, 0);
  assert.match(help.out, /^usage: korvel-dev /);

  const product = await run(productBinary, ['--url', env.server.origin, '--help', '--bogus']);
  assert.equal(product.code, 101);
  assert.equal(product.out, 'error while running korvel application: failed to open the display\n');
});
