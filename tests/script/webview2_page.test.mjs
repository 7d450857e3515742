// The page scripts as the WebView2 view installs them, run in a page that has
// only what WebView2 gives one: window.chrome.webview, no window.ipc. The
// engine runs document scripts in every frame; only the top-level document
// may get the page API.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { webcrypto } from 'node:crypto';
import vm from 'node:vm';

const scripts = JSON.parse(execFileSync(process.env.KORVEL_PAGE_SCRIPTS_TOOL, ['--webview2']).toString('utf8'));

// A document of a WebView2 page; `top` is the top-level document's window, or
// none for the top-level document itself.
function webView2Document({ top } = {}) {
  const posted = [];
  const listeners = [];
  const page = {
    chrome: {
      webview: {
        postMessage: (message) => posted.push(message),
        addEventListener() {},
        removeEventListener() {},
      },
    },
    console: { warn() {}, error() {} },
    crypto: webcrypto,
    TextEncoder,
    TextDecoder,
    navigator: { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/130.0', appVersion: '5.0 (Windows)' },
    location: { href: 'https://app.korvel.com/login' },
    document: {
      readyState: 'complete',
      addEventListener: () => {},
      querySelector: () => ({ addEventListener() {} }),
    },
    addEventListener: (type) => listeners.push(type),
    setTimeout,
  };
  vm.createContext(page);
  page.window = page;
  page.top = top ?? page;
  for (const s of scripts) vm.runInContext(s, page);
  return { page, posted, listeners };
}

test('the top-level document gets the page API, which posts through the engine\'s channel', async () => {
  const { page, posted, listeners } = webView2Document();
  assert.ok(listeners.includes('mousedown') && listeners.includes('mousemove'));
  const messages = () => posted.map((m) => JSON.parse(m));
  assert.deepEqual(messages().filter((m) => m.cmd === '__initialized').map((m) => m.url), ['https://app.korvel.com/login']);

  const name = vm.runInContext('window.__KORVEL__.app.getName()', page);
  const call = messages().at(-1);
  assert.equal(call.__korvelModule, 'App');
  assert.deepEqual(call.message, { cmd: 'getAppName' });
  vm.runInContext(`window["_${call.callback}"]("Korvel")`, page);
  assert.equal(await name, 'Korvel');
  // window.ipc is the layer's, frozen, and the page cannot replace it.
  assert.ok(vm.runInContext("Object.isFrozen(window.ipc) && !Object.getOwnPropertyDescriptor(window, 'ipc').writable", page));
});

test('a child frame gets nothing of the page API and posts nothing', () => {
  const top = webView2Document().page;
  const { page, posted, listeners } = webView2Document({ top });
  assert.deepEqual(posted, []);
  assert.deepEqual(listeners, []);
  for (const name of ['ipc', '__KORVEL__', '__KORVEL_IPC__', '__KORVEL_INVOKE__', '__KORVEL_METADATA__'])
    assert.equal(vm.runInContext(`typeof window[${JSON.stringify(name)}]`, page), 'undefined', name);
});
