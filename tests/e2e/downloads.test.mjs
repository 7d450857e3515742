// Downloads in the real engine: no file is written without the user. A frame
// of another origin and an unlisted page are refused (the user's file stays as
// it was, nothing is written, the page's console says why); the listed page's
// top-level document asks with the save dialog, which starts in Downloads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { onlyOnLinux, page, useDisplayAndServer, sleep, until } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

const kMine = 'the report the user already had';
const kServed = 'a report from the server';
const kBigBytes = 1024 * 1024;
// The title of the shell's save dialog for downloads.
const kSaveTitle = 'Save the download';
// The Windows build's save dialog is Wine's, drawn on the Wine server's own
// display, where this test's keys do not reach.
const dialogOnLinuxOnly = onlyOnLinux("the save dialog is on the Wine server's display, out of this test's reach");

// How often each download address was asked for.
const served = new Map();
const countServed = (name) => served.get(name) ?? 0;

// A page that keeps its console's warnings and reports them after `waitMs`.
const watching = (body, waitMs, extraHtml = '') => page(`
  const warnings = [];
  const warn = console.warn.bind(console);
  console.warn = (...args) => { warnings.push(args.map(String).join(' ')); warn(...args); };
  ${body}
  await new Promise((r) => setTimeout(r, ${waitMs}));
  report(new URLSearchParams(location.search).get('name'), { warnings });`, extraHtml);

const env = useDisplayAndServer((server) => ({
  // An attachment, counted by the name in its query.
  '/report.pdf': (req, res) => {
    const name = new URL(req.url, 'http://x').searchParams.get('n') ?? '';
    served.set(name, countServed(name) + 1);
    res.setHeader('content-type', 'application/pdf');
    res.setHeader('content-disposition', 'attachment; filename="report.pdf"');
    res.end(kServed);
  },
  // An attachment that sends a part and then nothing more.
  '/slow.bin': (req, res) => {
    served.set('slow', countServed('slow') + 1);
    res.setHeader('content-type', 'application/octet-stream');
    res.setHeader('content-disposition', 'attachment; filename="slow.bin"');
    res.setHeader('content-length', String(64 * 1024 * 1024));
    res.write(Buffer.alloc(256 * 1024, 120));
    // never ended: the shell ends first
  },
  // Served from the other origin: navigates itself to the attachment.
  '/frame': page(`location.href = '/report.pdf?n=frame';`),
  '/with-frame': watching('', 4000, `<iframe src="${server.otherOrigin}/frame"></iframe>`),
  // Top-level documents that navigate themselves to the attachment.
  '/self': watching(`setTimeout(() => { location.href = '/report.pdf?n=' + new URLSearchParams(location.search).get('name'); }, 200);`, 4000),
  '/slow': page(`setTimeout(() => { location.href = '/slow.bin'; }, 200);`),
  // An attachment larger than the full disk's room.
  '/big.pdf': (req, res) => {
    res.setHeader('content-type', 'application/pdf');
    res.setHeader('content-disposition', 'attachment; filename="big.pdf"');
    res.setHeader('content-length', String(kBigBytes));
    res.end(Buffer.alloc(kBigBytes, 120));
  },
  // Navigates itself to the big attachment and reports its console's warnings
  // once the download's own warning came, or after a while without it.
  '/big': page(`
    const warnings = [];
    console.warn = (...args) => warnings.push(args.map(String).join(' '));
    setTimeout(() => { location.href = '/big.pdf'; }, 200);
    for (let i = 0; i < 300 && !warnings.some((w) => w.startsWith('[KORVEL] Download failed')); i++)
      await new Promise((r) => setTimeout(r, 50));
    report(new URLSearchParams(location.search).get('name'), { warnings });`),
}));

// A home whose Downloads folder holds the user's report.pdf.
function homeWithDownloads() {
  const home = makeHome();
  const downloads = path.join(home.home, 'Downloads');
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(home.config, 'user-dirs.dirs'),
    `XDG_DESKTOP_DIR="${home.desktop}"\nXDG_DOWNLOAD_DIR="${downloads}"\n`);
  fs.writeFileSync(path.join(downloads, 'report.pdf'), kMine);
  return { home, downloads };
}

function assertUntouched(downloads) {
  assert.deepEqual(fs.readdirSync(downloads), ['report.pdf']);
  assert.equal(fs.readFileSync(path.join(downloads, 'report.pdf'), 'utf8'), kMine);
}

// The visible windows titled `name`.
function windowsNamed(name) {
  try {
    return env.display.run('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`]).trim().split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits 1 when nothing matches
  }
}

// Waits for the dialog titled `name` of `shell`, gives it the focus and sends
// `keys`. A dialog that never comes fails with what the shell printed.
async function answer(shell, name, keys) {
  const id = await until(() => windowsNamed(name)[0], 15000, `a window "${name}"`, shell.seen);
  await sleep(300);  // drawn and taking keys
  const focused = () => {
    try {
      return env.display.run('xdotool', ['getwindowfocus']).trim() === id;
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 50 && !focused(); i++) {
    env.display.run('xdotool', ['windowfocus', '--sync', id]);
    if (!focused()) await sleep(100);
  }
  assert.ok(focused(), `the dialog "${name}" never took the focus`);
  for (const k of keys) {
    if (k.type) env.display.run('xdotool', ['type', '--delay', '20', k.type]);
    else if (k.confirmReplace) {
      // Saved over a file that exists: the question whether to replace it
      // comes in a window of its own, untitled, and Return answers "Replace".
      const before = new Set(windowsNamed('.*'));
      env.display.run('xdotool', ['key', 'Return']);
      await until(() => windowsNamed('.*').some((w) => !before.has(w)), 15000, 'the question whether to replace');
      await sleep(300);
      env.display.run('xdotool', ['key', 'Return']);
    } else env.display.run('xdotool', ['key', k]);
    await sleep(150);
  }
}

test('a frame of another origin and an unlisted page download nothing and leave the user\'s file as it was', async () => {
  for (const { name, url } of [
    { name: 'frame', url: () => `${env.server.origin}/with-frame?name=frame` },
    { name: 'unlisted', url: () => `${env.server.otherOrigin}/self?name=unlisted` },
  ]) {
    const { home, downloads } = homeWithDownloads();
    const shell = startShellWithEnv(url(), env.display, home.env);
    try {
      const r = await reportOf(env.server, shell, name, 30000);
      assert.equal(countServed(name), 1, `${name}: the attachment was asked for`);
      // (On the Windows build the top-level document's warning below is what
      // shows that no dialog was asked for: the dialog would be on Wine's display.)
      assert.deepEqual(windowsNamed(kSaveTitle), [], `${name}: no save dialog`);
      assertUntouched(downloads);
      // The top-level document is told (the frame's own console is out of the shell's reach).
      assert.ok(r.warnings.some((w) => w.startsWith('[KORVEL] Download cancelled') && w.includes(`/report.pdf?n=${name}`)),
        `${name}: ${JSON.stringify(r.warnings)}`);
    } finally {
      await shell.stop();
      assertUntouched(downloads);
      home.remove();
    }
  }
});

test('the listed page\'s download asks where to save, starting in Downloads, and writes only what the user chose', { skip: dialogOnLinuxOnly }, async () => {
  const { home, downloads } = homeWithDownloads();
  const shell = startShellWithEnv(`${env.server.origin}/self?name=listed`, env.display, home.env);
  try {
    // The suggested name is the server's; a new name typed in its place is saved in Downloads.
    await answer(shell, kSaveTitle, ['ctrl+a', { type: 'saved.pdf' }, 'Return']);
    await until(() => fs.existsSync(path.join(downloads, 'saved.pdf')) &&
      fs.readFileSync(path.join(downloads, 'saved.pdf'), 'utf8') === kServed, 15000, 'saved.pdf written');
    assert.equal(fs.readFileSync(path.join(downloads, 'report.pdf'), 'utf8'), kMine);
    const r = await reportOf(env.server, shell, 'listed', 30000);
    assert.deepEqual(r.warnings, []);
  } finally {
    await shell.stop();
    home.remove();
  }

  // Saved over the user's report after the question: it is replaced, and nothing else is left.
  const over = homeWithDownloads();
  const third = startShellWithEnv(`${env.server.origin}/self?name=replaced`, env.display, over.home.env);
  try {
    await answer(third, kSaveTitle, ['ctrl+a', { type: 'report.pdf' }, { confirmReplace: true }]);
    await until(() => fs.readFileSync(path.join(over.downloads, 'report.pdf'), 'utf8') === kServed, 15000,
      'report.pdf replaced', () => fs.readdirSync(over.downloads).join(', '));
    const r = await reportOf(env.server, third, 'replaced', 30000);
    assert.deepEqual(r.warnings, []);
    assert.deepEqual(fs.readdirSync(over.downloads), ['report.pdf']);
  } finally {
    await third.stop();
    over.home.remove();
  }

  // Cancelled in the dialog: nothing is written.
  const again = homeWithDownloads();
  const second = startShellWithEnv(`${env.server.origin}/self?name=cancelled`, env.display, again.home.env);
  try {
    await answer(second, kSaveTitle, ['Escape']);
    await reportOf(env.server, second, 'cancelled', 30000);
    assertUntouched(again.downloads);
  } finally {
    await second.stop();
    again.home.remove();
  }
});

test('a download still running when the window closes is cancelled and its partial file removed', { skip: dialogOnLinuxOnly }, async () => {
  // Saved as a new file, and over the user's report (which is kept as it was).
  for (const keys of [['ctrl+a', { type: 'slow.bin' }, 'Return'], ['ctrl+a', { type: 'report.pdf' }, { confirmReplace: true }]]) {
    const { home, downloads } = homeWithDownloads();
    const shell = startShellWithEnv(`${env.server.origin}/slow`, env.display, home.env);
    try {
      await answer(shell, kSaveTitle, keys);
      await until(() => fs.readdirSync(downloads).length > 1, 15000, 'the download under way',
        () => fs.readdirSync(downloads).join(', '));
    } finally {
      await shell.stop();
    }
    try {
      assertUntouched(downloads);
    } finally {
      home.remove();
    }
  }
});

// A download the disk has no room for fails: the page's console says so, and
// the file the user chose to replace is kept as it was.
test('a download that does not fit on the disk fails with a warning and keeps the file it would replace', { skip: dialogOnLinuxOnly }, async (t) => {
  for (const { name, keys } of [
    { name: 'new-file', keys: ['ctrl+a', { type: 'saved.pdf' }, 'Return'] },
    { name: 'replacing', keys: ['ctrl+a', { type: 'report.pdf' }, { confirmReplace: true }] },
  ]) {
    const { home, downloads } = homeWithDownloads();
    try {
      // Room for the user's report and a little more, not for the attachment.
      if (!home.mountTmpfs(downloads, '16k')) {
        t.skip('cannot mount a tmpfs here (mounting needs root); the full-disk case is not run');
        return;
      }
      fs.writeFileSync(path.join(downloads, 'report.pdf'), kMine);
      const shell = startShellWithEnv(`${env.server.origin}/big?name=${name}`, env.display, home.env);
      try {
        await answer(shell, kSaveTitle, keys);
        const r = await reportOf(env.server, shell, name, 30000);
        assertUntouched(downloads);
        // The reason, without the user's folder: the page is not told where the user saves.
        assert.ok(r.warnings.some((w) => w.startsWith('[KORVEL] Download failed') && w.includes('/big.pdf') &&
          w.includes('No space left on device') && !w.includes(downloads)), `${name}: ${JSON.stringify(r.warnings)}`);
      } finally {
        await shell.stop();
      }
      assertUntouched(downloads);
    } finally {
      home.remove();
    }
  }
});
