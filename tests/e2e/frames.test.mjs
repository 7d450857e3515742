// Only the top-level document reaches the bridge: a cross-origin frame that
// posts to the engine's message handler directly gets nothing and changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell, page, useDisplayAndServer } from './harness.mjs';

// The frame comes from 127.0.0.1, another origin than the top page's localhost.
const env = useDisplayAndServer((server) => ({
  '/evil': page(`
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvel;
    const emit = { cmd: 'korvel', callback: 1, error: 2, __korvelModule: 'Event',
                   message: { cmd: 'emit', event: 'pwned', payload: 1 } };
    const notice = { cmd: '__initialized', callback: 3, error: 4, url: location.href };
    for (const prefix of ['', '\\u0001', '\\u0001:']) {
      handler.postMessage(prefix + JSON.stringify(emit));
      handler.postMessage(prefix + JSON.stringify(notice));
    }
    report('frame', { ipc: typeof window.ipc, handler: typeof handler });`),
  '/top': page(
    `let fired = false;
     await window.__KORVEL__.event.listen('pwned', () => { fired = true; });
     report('listening', true);
     await new Promise((r) => setTimeout(r, 2500));
     report('top', { fired });`,
    `<iframe src="${server.otherOrigin}/evil"></iframe>`),
}));

test('a cross-origin frame posting to the message handler gets nothing and changes nothing', async () => {
  const shell = startShell(env.server.origin + '/top', env.display);
  try {
    assert.deepEqual(await env.server.report('frame'), { ipc: 'undefined', handler: 'object' });
    assert.deepEqual(await env.server.report('top'), { fired: false });
    assert.equal(shell.count(/^page-load-notice /), 1);
  } finally {
    await shell.stop();
  }
});
