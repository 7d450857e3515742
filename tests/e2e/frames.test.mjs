// Only the top-level document reaches the bridge: a cross-origin frame that
// posts to the engine's message handler directly gets nothing and changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { localOrigin, startShell, page, until, useDisplayAndServer, windowsBuild } from './harness.mjs';

// The frame comes from another site than the top page's localhost: 127.0.0.1
// on Linux; on the Windows build a second name that Chromium maps to the
// same loopback server (server.siteOrigin), so that it runs out of process as
// a cross-site frame does in the field.
const env = useDisplayAndServer((server) => ({
  '/evil': page(`
    // The engine's message handler: WebKit's on Linux, WebView2's (chrome.webview) on Windows.
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel ||
      window.chrome && window.chrome.webview;
    const emit = { cmd: 'korvel', callback: 1, error: 2, __korvelModule: 'Event',
                   message: { cmd: 'emit', event: 'pwned', payload: 1 } };
    const notice = { cmd: '__initialized', callback: 3, error: 4, url: location.href };
    for (const prefix of ['', '\\u0001', '\\u0001:']) {
      handler.postMessage(prefix + JSON.stringify(emit));
      handler.postMessage(prefix + JSON.stringify(notice));
    }
    report('frame', { ipc: typeof window.ipc, api: typeof window.__KORVEL__, handler: typeof handler });`),
  // The private origin: the page's fetch and a dedicated worker's (a blob
  // worker of the page's origin) reach the shell's local files.
  '/private': page(`
    const local = ${JSON.stringify(localOrigin)};
    const get = async (path) => {
      const response = await fetch(local + path);
      return { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
    };
    const pageFile = await get('/main.js');
    const worker = new Worker(URL.createObjectURL(new Blob([
      \`fetch(\${JSON.stringify(local)} + '/styles.css').then(async (r) => postMessage({ status: r.status,
        type: r.headers.get('content-type'), body: await r.text() }), (e) => postMessage({ error: String(e) }));\`])));
    const workerFile = await new Promise((resolve) => (worker.onmessage = (e) => resolve(e.data)));
    report('private', { page: pageFile, worker: workerFile });`),
  // The private origin's page in a frame filling the listed page. Its
  // document is of another origin, which the page cannot read; Chromium
  // enters the frame's navigation in the page's resource timeline once the
  // private origin answered it (its status hidden from another origin).
  '/private-frame': page(`
    const url = ${JSON.stringify(localOrigin + '/index.html')};
    let entry;
    for (let i = 0; i < 300 && !(entry = performance.getEntriesByName(url)[0]); i++) await new Promise((r) => setTimeout(r, 50));
    report('private-frame', entry ? { type: entry.initiatorType } : 'no entry');`,
    `<style>html, body { margin: 0; background: #ff0000; }</style>
     <iframe src="${localOrigin}/index.html" style="position: fixed; inset: 0; width: 100%; height: 100%; border: 0"></iframe>`),
  '/top': page(
    `let fired = false;
     await window.__KORVEL__.event.listen('pwned', () => { fired = true; });
     report('listening', true);
     await new Promise((r) => setTimeout(r, 2500));
     report('top', { fired });`,
    `<iframe src="${server.siteOrigin}/evil"></iframe>`),
}));

test('the private origin serves its files to the page and to its dedicated worker', async () => {
  const file = (p) => fs.readFileSync(new URL('../../resources/local/' + p, import.meta.url), 'utf8');
  const shell = startShell(env.server.origin + '/private', env.display);
  try {
    const r = await env.server.report('private');
    assert.deepEqual(r.page, { status: 200, type: 'text/javascript', body: file('main.js') });
    assert.deepEqual(r.worker, { status: 200, type: 'text/css', body: file('styles.css') });
  } finally {
    await shell.stop();
  }
});

// The pixels of the display that have the private page's own background
// (resources/local/styles.css, light or dark), from a picture of the screen.
function privateBackgroundPixels() {
  const pnm = env.display.runBinary('xwdtopnm', [], env.display.runBinary('xwd', ['-root', '-silent']));
  // Samples of one byte (maximum 255) or two, high byte first (65535).
  const header = /^P6\s+\d+\s+\d+\s+(255|65535)\s/.exec(pnm.subarray(0, 64).toString('latin1'));
  assert.ok(header, 'a binary PNM picture: ' + JSON.stringify(pnm.subarray(0, 30).toString('latin1')));
  const step = header[1] === '255' ? 1 : 2;
  const backgrounds = new Set([0xf4f3f8, 0x241f4f]);
  let count = 0;
  for (let i = header[0].length; i + 3 * step <= pnm.length; i += 3 * step) {
    if (backgrounds.has((pnm[i] << 16) | (pnm[i + step] << 8) | pnm[i + 2 * step])) count++;
  }
  return count;
}

// Open on the Linux build: WebKitGTK leaves the frame empty (the page's own
// fetch of the same origin succeeds), so the case runs there as a known fault.
const privateFrameOpen = windowsBuild ? false : 'Linux build: WebKitGTK shows nothing in a frame of the private origin';

test('the private origin serves its page to a frame of the listed page', { todo: privateFrameOpen }, async () => {
  const shell = startShell(env.server.origin + '/private-frame', env.display);
  try {
    if (windowsBuild) {
      // The page's timeline (the window of the Windows build under Wine shows
      // no pixels of the headless engine's page).
      assert.deepEqual(await env.server.report('private-frame'), { type: 'iframe' });
    } else {
      // WebKit enters no frame's navigation in its parent's timeline: the
      // frame's page is seen on the display instead, its stylesheet's
      // background over most of the 1280 by 900 window.
      await until(() => privateBackgroundPixels() > 500000, 15000, "the private page's background in the frame",
        () => `${privateBackgroundPixels()} pixels\n${shell.seen()}`);
    }
  } finally {
    await shell.stop();
  }
});

test('a cross-origin frame posting to the message handler gets nothing and changes nothing', async () => {
  const shell = startShell(env.server.origin + '/top', env.display);
  try {
    assert.deepEqual(await env.server.report('frame'), { ipc: 'undefined', api: 'undefined', handler: 'object' });
    assert.deepEqual(await env.server.report('top'), { fired: false });
    assert.equal(shell.count(/^page-load-notice /), 1);
  } finally {
    await shell.stop();
  }
});
