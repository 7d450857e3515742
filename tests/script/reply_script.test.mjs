// Reply scripts built natively, executed in a real JavaScript engine: the page
// must receive exactly the value that was serialised.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const tool = process.env.KORVEL_REPLY_SCRIPT_TOOL;

function reply(value, id = 7) {
  return execFileSync(tool, [String(id)], { input: JSON.stringify(value), maxBuffer: 1 << 28 }).toString('utf8');
}

// Runs a reply script in a fresh context; returns what the callback received
// and what was warned.
function run(script, { withCallback = true, id = 7 } = {}) {
  const received = [];
  const warnings = [];
  const window = {};
  if (withCallback) window[`_${id}`] = (v) => received.push(v);
  vm.runInNewContext(script, { window, console: { warn: (m) => warnings.push(m) }, JSON });
  // Values made in the script's own realm are compared by their JSON text.
  return { received: received.map((v) => JSON.stringify(v)), warnings };
}

function sameAs(received, value) {
  return received.length === 1 && received[0] === JSON.stringify(value);
}

// An array of strings whose compact JSON is exactly `bytes` long.
function arrayOfJsonLength(bytes) {
  const filler = 'x'.repeat(bytes - 4); // ["..."]
  return [filler];
}

test('results up to 10240 bytes are passed as plain literals', () => {
  const value = arrayOfJsonLength(10240);
  assert.equal(JSON.stringify(value).length, 10240);
  const script = reply(value);
  assert.ok(!script.includes('JSON.parse('));
  assert.ok(sameAs(run(script).received, value));
});

test('objects above 10240 bytes go through JSON.parse', () => {
  const value = { k: 'y'.repeat(10241 - 8) };
  assert.equal(JSON.stringify(value).length, 10241);
  const script = reply(value);
  assert.ok(script.includes("JSON.parse('"));
  assert.ok(sameAs(run(script).received, value));
});

test('long strings stay plain', () => {
  const value = 's'.repeat(19998);
  assert.equal(JSON.stringify(value).length, 20000);
  const script = reply(value);
  assert.ok(!script.includes('JSON.parse('));
  assert.ok(sameAs(run(script).received, value));
});

test('quotes, backslashes, escapes, U+2028 and non-ASCII arrive unchanged', () => {
  const tricky = ["it's", 'back\\slash', 'line\nbreak', 'tab\t', 'sep\u2028para\u2029', 'Grüße 日本 🎉', '\u0000\u001f', '</script>'];
  for (const big of [false, true]) {
    const value = big ? { items: tricky, pad: 'p'.repeat(11000) } : { items: tricky };
    const script = reply(value);
    assert.equal(script.includes("JSON.parse('"), big);
    if (big) assert.ok(script.includes("it\\'s"));
    assert.ok(sameAs(run(script).received, value));
  }
});

test('ids are written in decimal, up to 2^64-1', () => {
  const script = reply('v', '18446744073709551615');
  assert.ok(script.includes('window["_18446744073709551615"]'));
  assert.ok(sameAs(run(script, { id: '18446744073709551615' }).received, 'v'));
});

test('a reply whose callback is gone only warns', () => {
  const { received, warnings } = run(reply({ a: 1 }, 9), { withCallback: false });
  assert.deepEqual(received, []);
  assert.deepEqual(warnings, [
    "[KORVEL] Couldn't find callback id 9 in window. This happens when the app is reloaded while Korvel is running an asynchronous operation.",
  ]);
});
