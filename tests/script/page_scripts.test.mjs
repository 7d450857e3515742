// The page-side scripts, run in a fresh JavaScript context against a fake of
// the engine's message port: what they post and how replies and events land.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { messages, newPage, reply } from './page_support.mjs';

test('a document posts one load notice, and module calls carry fresh callback ids', async () => {
  const page = newPage();
  const notices = messages(page).filter((m) => m.cmd === '__initialized');
  assert.equal(notices.length, 1);
  assert.equal(notices[0].url, 'https://app.korvel.com/login');

  const pending = vm.runInContext('window.__KORVEL__.app.getName()', page);
  const call = messages(page).at(-1);
  assert.equal(call.cmd, 'korvel');
  assert.equal(call.__korvelModule, 'App');
  assert.deepEqual(call.message, { cmd: 'getAppName' });
  assert.notEqual(call.callback, call.error);
  reply(page, call.callback, 'Korvel');
  assert.equal(await pending, 'Korvel');
  // Both callbacks of the request are gone.
  assert.equal(vm.runInContext(`"_${call.callback}" in window || "_${call.error}" in window`, page), false);
});

test('a callback id already in use is drawn again, so that no call is left unanswered', async () => {
  // The second call draws the first call's two ids before two fresh ones.
  for (const call of ['window.__KORVEL_INVOKE__', 'window.__KORVEL__.invoke']) {
    const page = newPage();
    page.posted.length = 0; // what the document sent as it loaded
    const draws = [11, 12, 11, 12, 13, 14];
    page.crypto = { getRandomValues: (a) => a.fill(draws.shift()) };
    const first = vm.runInContext(call, page)('first');
    const second = vm.runInContext(call, page)('second');
    const [a, b] = messages(page);
    assert.deepEqual([a.callback, a.error, b.callback, b.error], [11, 12, 13, 14], call);
    reply(page, b.callback, 'second answer');
    reply(page, a.callback, 'first answer');
    assert.deepEqual(await Promise.all([first, second]), ['first answer', 'second answer'], call);
  }
});

test('the core invoke copies its arguments, rejects bad command types and serialises maps', async () => {
  const page = newPage();
  const args = { a: 1 };
  vm.runInContext('window.__KORVEL_INVOKE__', page)('doThing', args);
  const sent = messages(page).at(-1);
  assert.equal(sent.cmd, 'doThing');
  assert.equal(args.cmd, 'doThing'); // the caller's object is changed
  assert.equal(args.callback, undefined); // but gets no ids
  await assert.rejects(vm.runInContext('window.__KORVEL_INVOKE__(5)', page), { message: 'Invalid argument type.' });

  vm.runInContext("window.__KORVEL_INVOKE__('m', { m: new Map([['k', 1]]) })", page);
  assert.deepEqual(messages(page).at(-1).m, { k: 1 });
});

test('a rejected call delivers the error text', async () => {
  const page = newPage();
  const pending = vm.runInContext("window.__KORVEL__.app.show()", page);
  const call = messages(page).at(-1);
  reply(page, call.error, "'app > show' not in the allowlist");
  await assert.rejects(pending, (e) => e === "'app > show' not in the allowlist");
});

test('Notification.permission is read-only for the page and follows requestPermission', async () => {
  const page = newPage();
  assert.throws(() => vm.runInContext("Notification.permission = 'granted'", page), { message: 'Readonly property' });
  const asked = vm.runInContext('Notification.requestPermission()', page);
  const call = messages(page).at(-1);
  assert.equal(call.message.cmd, 'requestNotificationPermission');
  reply(page, call.callback, 'granted');
  assert.equal(await asked, 'granted');
  assert.equal(vm.runInContext('Notification.permission', page), 'granted');
  assert.equal(typeof vm.runInContext("window.confirm('sure?')", page).then, 'function');
});

test('the dispatch function calls matching listeners, the latest first', () => {
  const page = newPage();
  vm.runInContext(`
    window.calls = [];
    Object.defineProperty(window, 'registry-obj', { value: Object.create(null) });
    window['registry-obj']['e'] = [
      { id: 1, windowLabel: null, handler: (e) => calls.push('any:' + e.id) },
      { id: 2, windowLabel: 'main', handler: (e) => calls.push('main:' + e.id) },
      { id: 3, windowLabel: 'other', handler: (e) => calls.push('other:' + e.id) },
    ];
    window['dispatch-fn']({ event: 'e', windowLabel: 'main', payload: null });
    window['dispatch-fn']({ event: 'e', windowLabel: null, payload: null });
    window['dispatch-fn']({ event: 'missing', windowLabel: null, payload: null });`, page);
  assert.equal(vm.runInContext('JSON.stringify(calls)', page), JSON.stringify(['main:2', 'any:1', 'other:3', 'main:2', 'any:1']));
});

test('the metadata names the window and the pattern is frozen', () => {
  const page = newPage();
  assert.equal(vm.runInContext('window.__KORVEL_METADATA__.__currentWindow.label', page), 'main');
  assert.equal(vm.runInContext('Object.isFrozen(window.__KORVEL_PATTERN__) && window.__KORVEL_PATTERN__.pattern', page), 'brownfield');
});
