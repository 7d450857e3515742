// A listed page in the real engine asks for what other programs keep in the
// home folder: the credentials git, curl and PostgreSQL read, and the settings
// git runs commands from. Each is refused, nothing on the disk changes, the
// page still lists the folder's names and keeps its own settings where the
// application's folders are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { page, useDisplayAndServer } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

let rows = [];
const env = useDisplayAndServer({
  '/rows': (req, res) => res.end(JSON.stringify(rows)),
  '/secrets': page(String.raw`
    const rows = await (await fetch('/rows')).json();
    const out = {};
    for (const [row, message] of rows) {
      out[row] = await window.__KORVEL__.korvel.invoke('korvel', { __korvelModule: 'Fs', message })
        .then((ok) => ({ ok }), (error) => ({ error }));
    }
    report('secrets', out);`),
});

test('a listed page neither reads the secrets nor writes the settings other programs keep in the home folder', async () => {
  const home = makeHome();
  try {
    const h = (...names) => path.join(home.home, ...names);
    fs.writeFileSync(h('.git-credentials'), 'https://ann:token@git.example\n');
    fs.writeFileSync(h('.gitconfig'), '[user]\n\tname = Ann\n');
    fs.writeFileSync(h('notes.txt'), 'n');
    fs.mkdirSync(h('.ssh'));
    fs.writeFileSync(h('.ssh', 'id_ed25519'), 'key');
    // A link on the desktop to a secret is judged where it leads.
    fs.symlinkSync(h('.git-credentials'), path.join(home.desktop, 'creds.txt'));
    // The settings folders under the home folder, as most desktops have them: the
    // application's own is inside one whose name starts with ".".
    const config = h('.config');
    fs.mkdirSync(path.join(config, 'com.korvel.app.e2e'), { recursive: true });
    fs.copyFileSync(path.join(home.config, 'user-dirs.dirs'), path.join(config, 'user-dirs.dirs'));

    const inHome = (message) => ({ ...message, options: { dir: 11 } });
    const hook = [...Buffer.from('[core]\n\tfsmonitor = touch /tmp/owned\n')];
    rows = [
      ['read .git-credentials', inHome({ cmd: 'readTextFile', path: '.git-credentials' })],
      ['read through a link', { cmd: 'readTextFile', path: home.win(path.join(home.desktop, 'creds.txt')) }],
      ['write .gitconfig', inHome({ cmd: 'writeFile', path: '.gitconfig', contents: hook })],
      ['write .npmrc', inHome({ cmd: 'writeFile', path: '.npmrc', contents: [49] })],
      ['copy onto .gitconfig', inHome({ cmd: 'copyFile', source: 'notes.txt', destination: '.gitconfig' })],
      ['copy .git-credentials', inHome({ cmd: 'copyFile', source: '.git-credentials', destination: 'c.txt' })],
      ['rename onto .gitconfig', inHome({ cmd: 'renameFile', oldPath: 'notes.txt', newPath: '.gitconfig' })],
      ['carry off .ssh', inHome({ cmd: 'renameFile', oldPath: '.ssh', newPath: 'keys' })],
      ['remove .gitconfig', inHome({ cmd: 'removeFile', path: '.gitconfig' })],
      ['read a key', inHome({ cmd: 'readTextFile', path: '.ssh\\id_ed25519' })],
      ['own settings', { cmd: 'writeFile', path: 'settings.json', contents: [123, 125], options: { dir: 21 } }],
      ['own settings back', { cmd: 'readTextFile', path: 'settings.json', options: { dir: 21 } }],
    ];

    const shell = startShellWithEnv(`${env.server.origin}/secrets`, env.display, { ...home.env, XDG_CONFIG_HOME: config });
    let r, ended;
    try {
      r = await reportOf(env.server, shell, 'secrets', 60000);
    } finally {
      ended = await shell.stop();
      env.server.reports.clear();
    }
    const notAllowed = (p) => ({ error: `path not allowed on the configured scope: ${home.win(p)}` });
    assert.deepEqual(r, {
      'read .git-credentials': notAllowed(h('.git-credentials')),
      'read through a link': notAllowed(path.join(home.desktop, 'creds.txt')),
      'write .gitconfig': notAllowed(h('.gitconfig')),
      'write .npmrc': notAllowed(h('.npmrc')),
      'copy onto .gitconfig': notAllowed(h('.gitconfig')),
      'copy .git-credentials': notAllowed(h('.git-credentials')),
      'rename onto .gitconfig': notAllowed(h('.gitconfig')),
      'carry off .ssh': notAllowed(h('.ssh')),
      'remove .gitconfig': notAllowed(h('.gitconfig')),
      'read a key': notAllowed(h('.ssh', 'id_ed25519')),
      'own settings': { ok: null },
      'own settings back': { ok: '{}' },
    });
    assert.equal(ended.code, 0, 'exit status of the shell');
    assert.equal(fs.readFileSync(h('.gitconfig'), 'utf8'), '[user]\n\tname = Ann\n');
    assert.equal(fs.readFileSync(h('notes.txt'), 'utf8'), 'n');
    assert.ok(!fs.existsSync(h('.npmrc')) && !fs.existsSync(h('c.txt')) && !fs.existsSync(h('keys')));
    assert.equal(fs.readFileSync(path.join(config, 'com.korvel.app.e2e', 'settings.json'), 'utf8'), '{}');
  } finally {
    home.remove();
  }
});
