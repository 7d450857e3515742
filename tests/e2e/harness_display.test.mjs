// The harness's own displays, which every end-to-end file stands on: two
// started at the same moment (by two files, or by this machine's other test
// runs) are two displays, and one ending leaves the other to its shells.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startDisplay } from './harness.mjs';

test('displays started at the same moment are apart, and one ending leaves the other', async () => {
  // Every caller makes the same random choice, as two programs may.
  const random = Math.random;
  Math.random = () => 0.5;
  let displays;
  try {
    displays = await Promise.all([startDisplay(), startDisplay(), startDisplay()]);
  } finally {
    Math.random = random;
  }
  try {
    assert.equal(new Set(displays.map((d) => d.display)).size, displays.length, displays.map((d) => d.display).join(' '));
    await displays[0].stop();
    for (const d of displays.slice(1)) assert.match(d.run('xdotool', ['getdisplaygeometry']), /^1920 1080$/m);
  } finally {
    for (const d of displays) await d.stop();
  }
});
