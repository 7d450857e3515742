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
  // The private origin's page in a frame filling the listed page, and its
  // logo (an SVG document) in a frame of the logo's own size on top. The
  // page is one HTML comment, so it shows nothing: the logo is what the
  // display can show of the private origin. Until the frame's navigation
  // commits, the frame holds the initial about:blank of the listed page's
  // own origin; then a document of another origin, which the page cannot
  // read. Chromium also enters the frame's navigation in the page's resource
  // timeline once the private origin answered it (its status hidden from
  // another origin); WebKit enters none.
  '/private-frame': page(`
    const wait = () => new Promise((r) => setTimeout(r, 50));
    // The frame's document: its address while the page may read it, then
    // "another origin". A frame whose load the engine refused has no window.
    const frameDocument = () => {
      try {
        return String(document.getElementById('private-page').contentWindow.location.href);
      } catch (e) {
        return e.name === 'SecurityError' ? 'another origin' : String(e);
      }
    };
    let seen;
    for (let i = 0; i < 200 && (seen = frameDocument()) !== 'another origin'; i++) await wait();
    report('private-frame-document', seen);
    const url = ${JSON.stringify(localOrigin + '/index.html')};
    let entry;
    for (let i = 0; i < 300 && !(entry = performance.getEntriesByName(url)[0]); i++) await wait();
    report('private-frame', entry ? { type: entry.initiatorType } : 'no entry');`,
    `<style>html, body { margin: 0; background: #ff0000; } iframe { position: fixed; left: 0; top: 0; border: 0 }</style>
     <iframe id="private-page" src="${localOrigin}/index.html" style="width: 100%; height: 100%"></iframe>
     <iframe src="${localOrigin}/assets/korvel.svg" style="width: 206px; height: 231px"></iframe>`),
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

// The pixels of the display in the two colours of the private origin's logo
// (resources/local/assets/korvel.svg: its square and its letter), from a
// picture of the screen. The logo at its own size has about 42,000.
function logoPixels() {
  const pnm = env.display.runBinary('xwdtopnm', [], env.display.runBinary('xwd', ['-root', '-silent']));
  // Samples of one byte (maximum 255) or two, high byte first (65535).
  const header = /^P6\s+\d+\s+\d+\s+(255|65535)\s/.exec(pnm.subarray(0, 64).toString('latin1'));
  assert.ok(header, 'a binary PNM picture: ' + JSON.stringify(pnm.subarray(0, 30).toString('latin1')));
  const step = header[1] === '255' ? 1 : 2;
  const colours = new Set([0x241f4f, 0xf2b84b]);
  let count = 0;
  for (let i = header[0].length; i + 3 * step <= pnm.length; i += 3 * step) {
    if (colours.has((pnm[i] << 16) | (pnm[i + step] << 8) | pnm[i + 2 * step])) count++;
  }
  return count;
}

test('the private origin serves its page and its files to frames of the listed page', async () => {
  const shell = startShell(env.server.origin + '/private-frame', env.display);
  try {
    assert.equal(await env.server.report('private-frame-document'), 'another origin');
    if (windowsBuild) {
      // The page's timeline (the window of the Windows build under Wine shows
      // no pixels of the headless engine's page).
      assert.deepEqual(await env.server.report('private-frame'), { type: 'iframe' });
    } else {
      // The logo's frame, seen on the display.
      await until(() => logoPixels() > 30000, 15000, "the private origin's logo in its frame",
        () => `${logoPixels()} pixels\n${shell.seen()}`);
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
