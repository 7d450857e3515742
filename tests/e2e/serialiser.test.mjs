// The post-message function's serialiser in the real engine: the page runs
// the cases of the script tests (the hand-picked ones and a fixed draw of the
// generated ones) through the function the shell gave it and through
// JSON.stringify with the Map replacer, and reports where they differ in text,
// error, or what the values saw done to them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { page, startShell, useDisplayAndServer } from './harness.mjs';
import { reportOf } from './load_support.mjs';
import { compareSerialisers, fixedSerialiserCases, serialiserCases } from '../script/serialiser_cases.mjs';

const source = fs.readFileSync(new URL('../../resources/scripts/post_message.js', import.meta.url), 'utf8');

// The shell's function, evaluated from its own source against a window whose
// port keeps what is posted (the page's own port posts to the shell).
const env = useDisplayAndServer({
  '/serialiser': page(`
    const posted = [];
    const own = String(window.__KORVEL_POST_MESSAGE__);
    const copy = new Function('window', 'return (' + own + ');')({ ipc: { postMessage: (s) => posted.push(s) } });
    function shipped(message) {
      posted.length = 0;
      copy(message);
      if (posted.length !== 1) throw new Error('posted ' + posted.length + ' texts');
      return posted[0];
    }
    function reference(message) {
      return JSON.stringify(message, function (key, value) {
        return value instanceof Map ? Object.fromEntries(value.entries()) : value;
      });
    }
    ${serialiserCases}
    ${fixedSerialiserCases}
    ${compareSerialisers}
    const cases = fixedSerialiserCases().concat(serialiserCases(20261216, 800));
    const differences = compareSerialisers(cases, shipped, reference);
    report('serialiser', { own, cases: cases.length, differences: differences.slice(0, 10), count: differences.length });`),
});

test('the page\'s serialiser gives the Map replacer\'s text or error and the same reads, calls and traps', async () => {
  const shell = startShell(env.server.origin + '/serialiser', env.display);
  try {
    const r = await reportOf(env.server, shell, 'serialiser', 180000);
    assert.ok(source.includes(r.own), 'the shell gives pages another post-message function than resources/scripts/post_message.js');
    assert.ok(r.cases > 800);
    assert.equal(r.count, 0, r.differences.join('\n'));
  } finally {
    await shell.stop();
  }
});
