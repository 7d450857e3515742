// A fake page for the page-side scripts: a fresh JavaScript context whose
// engine message port records what the scripts post, and helpers to read those
// posts and to answer them the way the native side does.
import { execFileSync } from 'node:child_process';
import { webcrypto } from 'node:crypto';
import vm from 'node:vm';

const scripts = JSON.parse(execFileSync(process.env.KORVEL_PAGE_SCRIPTS_TOOL).toString('utf8'));

const isMetadataScript = (s) => s.includes('__KORVEL_METADATA__') && !s.includes('__KORVEL_IPC__');

// A document-less page: window.ipc records what is posted, console.warn what
// is warned. Options:
//   userAgent, appVersion: what the page's navigator reports (Linux by default);
//   windows: replaces the window metadata with these labels, the first being the
//            current window; null leaves the metadata out altogether.
export function newPage({ userAgent = 'Linux', appVersion = '5.0 (X11)', windows } = {}) {
  const posted = [];
  const warned = [];
  const listeners = [];
  const page = {
    posted,
    warned,
    console: { warn: (...args) => warned.push(args.join(' ')), error() {} },
    crypto: webcrypto,
    TextEncoder,
    TextDecoder,
    FormData,
    File,
    navigator: { userAgent, appVersion },
    location: { href: 'https://app.korvel.com/login' },
    document: {
      readyState: 'complete',
      addEventListener: (type, fn) => listeners.push([type, fn]),
      querySelector: () => ({ addEventListener() {} }),
    },
    addEventListener() {},
    setTimeout,
  };
  vm.createContext(page);
  page.window = page;
  vm.runInContext(
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function (s) { window.__posted.push(s); } }) });",
    Object.assign(page, { __posted: posted }));
  for (const s of scripts) {
    if (windows !== undefined && isMetadataScript(s)) {
      if (windows !== null) {
        const labels = JSON.stringify(windows);
        vm.runInContext(
          `Object.defineProperty(window, '__KORVEL_METADATA__', { value: { __windows: ${labels}.map(function (label) { return { label: label }; }), __currentWindow: { label: ${JSON.stringify(windows[0])} } } });`,
          page);
      }
      continue;
    }
    vm.runInContext(s, page);
  }
  return page;
}

// Everything the page has posted so far, parsed.
export const messages = (page) => page.posted.map((s) => JSON.parse(s));

// Calls the page callback `id` with `value`, as a reply script does.
export const reply = (page, id, value) => vm.runInContext(`window["_${id}"](${JSON.stringify(value)})`, page);
