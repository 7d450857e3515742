// The post-message function's serialiser, from resources/scripts/post_message.js
// as the page gets it, against the form it stands for: JSON.stringify with a
// replacer that turns every Map into a plain object. For every value the text
// (or the error) must be the same, and so must what the value sees being done
// to it: reads, getters, toJSON calls and proxy traps, in the same order.
// Then the page API's turning of typed arrays into arrays of numbers, against
// the Array.from it stands for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { compareSerialisers, fixedSerialiserCases, serialiserCases } from './serialiser_cases.mjs';

const source = fs.readFileSync(new URL('../../resources/scripts/post_message.js', import.meta.url), 'utf8');

// A context with the post-message script alone, whose window.ipc keeps what is
// posted; `shipped` serialises through it, `reference` with the replacer. The
// cases are made in the same context, so that its Map is theirs.
function newPage(globals = {}) {
  const page = vm.createContext({ ...globals });
  vm.runInContext(`
    var window = globalThis;
    var posted = [];
    Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function (s) { posted.push(s); } }) });`,
  page);
  vm.runInContext(source, page);
  vm.runInContext(`
    function shipped(message) {
      posted.length = 0;
      window.__KORVEL_POST_MESSAGE__(message);
      if (posted.length !== 1) throw new Error('posted ' + posted.length + ' texts');
      return posted[0];
    }
    function reference(message) {
      return JSON.stringify(message, function (key, value) {
        return value instanceof Map ? Object.fromEntries(value.entries()) : value;
      });
    }`, page);
  return page;
}

// The differences `compareSerialisers` finds for the cases that `casesCall`
// (source evaluated in the page) makes.
function differences(casesCall) {
  const page = newPage();
  const cases = vm.runInContext(`${serialiserCases}\n${fixedSerialiserCases}\n${casesCall}`, page);
  return vm.runInContext(`(${compareSerialisers})`, page)(cases, page.shipped, page.reference);
}

test('arrays at the lengths and positions where the writing changes, cycles, depths, marker-like strings and roots', () => {
  const found = differences('fixedSerialiserCases()');
  assert.equal(found.length, 0, found.slice(0, 5).join('\n'));
});

test('generated values: nested objects, arrays and Maps with toJSON, getters, proxies, boxed and odd values', () => {
  const found = differences('serialiserCases(20261216, 3000)');
  assert.equal(found.length, 0, found.slice(0, 5).join('\n'));
});

test('the function holds all it uses: its source, evaluated against another window, posts there', () => {
  const page = newPage();
  const text = vm.runInContext(`
    var other = [];
    var copy = new Function('window', 'return (' + window.__KORVEL_POST_MESSAGE__ + ');')(
      { ipc: { postMessage: function (s) { other.push(s); } } });
    copy({ a: [1, new Map([['b', 2]])], c: new Array(40).fill(7) });
    other.length === 1 && posted.length === 0 ? other[0] : null;`, page);
  assert.equal(text, JSON.stringify({ a: [1, { b: 2 }], c: new Array(40).fill(7) }));
});

// The page API's byte helpers as they stand in its script: numbersOf,
// byteArray and messageBytes.
function apiHelpers() {
  const apiSource = fs.readFileSync(new URL('../../resources/scripts/api.js', import.meta.url), 'utf8');
  return apiSource.slice(apiSource.indexOf('// The numbers of a typed array'), apiSource.indexOf('// The well-known folders'));
}

// What the page API sends for bytes now (a byte run where it can) against
// what it sent before (the array of numbers): the same text, or the same
// error, wherever the bytes sit in the message, with and without the
// engine's text decoder.
test('a message with the page API\'s byte run reads as the same message with the array of numbers', () => {
  for (const globals of [{}, { TextDecoder }]) {
    const page = newPage(globals);
    vm.runInContext(apiHelpers(), page);
    const found = vm.runInContext(`
      var every = new Uint8Array(256).map(function (v, i) { return i; });
      var random = new Uint8Array(100003);
      for (var i = 0, x = 7; i < random.length; i++) random[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
      var ownIterator = new Uint8Array([1, 2, 3]);
      ownIterator[Symbol.iterator] = function* () { yield 9; };
      var floatsAsBytes = Object.setPrototypeOf(new Float64Array([1.5, 300]), Uint8Array.prototype);
      var values = [
        ['every byte value', every], ['100,003 bytes', random], ['one byte', new Uint8Array([0])],
        ['empty', new Uint8Array(0)], ['a view at an offset', new Uint8Array(every.buffer, 250, 6)],
        ['an ArrayBuffer', every.buffer.slice(0, 20)], ['a DataView', new DataView(every.buffer, 1, 3)],
        ['16-bit values as bytes', new Uint16Array([1, 65535])], ['an own iterator', ownIterator],
        ['floats dressed as bytes', floatsAsBytes], ['an array of numbers', [1, 2, 300]],
        ['an array with odd values', [1, , 'x', null, {}]], ['a string', 'ab'],
      ];
      // Where the bytes sit: alone in a file message, twice, in a long array,
      // in a Map in a short array, beside a string that reads like the marker
      // (the function starts over), and beside a cycle (an error).
      var places = [
        function (b) { return { cmd: 'writeFile', path: 'a.bin', contents: b, options: { dir: 22 } }; },
        function (b) { return { first: b, second: b }; },
        function (b) { var a = new Array(40).fill(1); a[20] = b; return { a: a }; },
        function (b) { return [new Map([['bytes', b]]), 1]; },
        function (b) { return { s: '\\u0000array', b: b }; },
        function (b) { var o = { b: b }; o.self = [o]; return o; },
      ];
      var found = [];
      values.forEach(function (row) {
        places.forEach(function (place, at) {
          function outcome(serialise, convert) {
            try {
              return serialise(place(convert(row[1])));
            } catch (e) {
              return 'error ' + e.name + ': ' + e.message;
            }
          }
          var now = outcome(shipped, messageBytes);
          var before = outcome(reference, byteArray);
          if (now !== before) found.push(row[0] + ' at place ' + at + ': ' + now.slice(0, 80) + ' vs ' + before.slice(0, 80));
        });
      });
      found;`, page);
    assert.equal(found.length, 0, `${globals.TextDecoder ? 'with' : 'without'} TextDecoder:\n${found.join('\n')}`);
  }
});

test('only a genuine Uint8Array becomes a byte run, and the run shows nothing to others', () => {
  const page = newPage();
  const r = vm.runInContext(`
    var bytes = window.__KORVEL_POST_MESSAGE__.bytes;
    var run = bytes(new Uint8Array([1, 2]));
    ({
      others: [new Int8Array(1), new Uint8ClampedArray(1), Object.setPrototypeOf(new Int8Array(1), Uint8Array.prototype),
               Object.create(Uint8Array.prototype), [1], 'x', null].map(function (v) { return bytes(v); }),
      plain: JSON.stringify({ run: run }),
      frozen: Object.isFrozen(run) && Object.getPrototypeOf(run) === null,
    });`, page);
  assert.deepEqual(Array.from(r.others), [null, null, null, null, null, null, null]);
  assert.equal(r.plain, '{"run":{}}');
  assert.ok(r.frozen);
});

test('typed arrays become the numbers Array.from gives, odd ones and other values included', () => {
  const page = vm.createContext({ structuredClone });
  const helper = apiHelpers().slice(0, apiHelpers().indexOf('// Bytes as the bridge carries them'));
  assert.match(helper, /function numbersOf/);
  vm.runInContext(helper, page);
  const rows = vm.runInContext(`
    function detached() {
      var bytes = new Uint8Array([1, 2]);
      structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
      return bytes;
    }
    var ownLength = new Uint8Array([1, 2, 3]);
    Object.defineProperty(ownLength, 'length', { value: 1 });
    var ownIterator = new Uint8Array([1, 2, 3]);
    ownIterator[Symbol.iterator] = function* () { yield 9; };
    var resizable = new ArrayBuffer(4, { maxByteLength: 8 });
    var tracking = new Uint8Array(resizable);
    resizable.resize(2);
    [
      ['bytes', new Uint8Array([0, 1, 255])],
      ['empty', new Uint8Array(0)],
      ['detached', detached()],
      ['an own length', ownLength],
      ['an own iterator', ownIterator],
      ['a subclass that iterates otherwise', new (class extends Uint8Array { *[Symbol.iterator]() { yield 7; } })(2)],
      ['a view of a shrunk buffer', tracking],
      ['a view at an offset', new Uint8Array(new ArrayBuffer(8), 2, 3)],
      ['floats', new Float32Array([NaN, -0, 1.5])],
      ['BigInts', new BigInt64Array([1n, -2n])],
      ['a DataView', new DataView(new ArrayBuffer(2))],
      ['a proxy of bytes', new Proxy(new Uint8Array([5, 6]), {})],
      ['not a typed array, with its prototype', Object.create(Uint8Array.prototype)],
      ['an array with holes and odd values', [1, , 'x', 300, -1, null, {}]],
      ['a string', 'ab'],
    ].map(function (row) {
      function outcome(convert) {
        try {
          var out = convert(row[1]);
          return { array: Array.isArray(out), values: Array.prototype.slice.call(out) };
        } catch (e) {
          return { error: e.name + ': ' + e.message };
        }
      }
      return { name: row[0], expected: outcome(Array.from), got: outcome(numbersOf) };
    });`, page);
  for (const { name, expected, got } of rows) {
    assert.equal(got.error, expected.error, name);
    assert.equal(got.array, expected.array, name);
    assert.equal(got.values?.length, expected.values?.length, name);
    for (let i = 0; i < (expected.values?.length ?? 0); i++) assert.ok(Object.is(got.values[i], expected.values[i]), `${name} [${i}]`);
  }
});
