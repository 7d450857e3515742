// Shortcuts that would take what the user types, in the real shell under Xvfb:
// a listed page asks for Shift with keys that type ("Shift+1" is "!" in every
// program) and is refused; the keys go on typing in the window; a shortcut
// that passes the rule still calls back on each press. Keys are pressed with
// xdotool (XTest).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { page, useDisplayAndServer, until } from './harness.mjs';
import { makeHome, startShellWithEnv, reportOf } from './load_support.mjs';

const TYPING = ['Shift+1', 'Shift+0', 'Shift+Space', 'Shift+Slash', 'Shift+A'];
const ALLOWED = 'Ctrl+Shift+1';

const body = String.raw`
  const gs = window.__KORVEL__.globalShortcut;
  const outcome = {};
  for (const text of ${JSON.stringify(TYPING)}) {
    try {
      await gs.register(text, () => report('press', text));
      outcome[text] = 'registered';
    } catch (e) {
      outcome[text] = e instanceof Error ? e.message : String(e);
    }
  }
  outcome.isRegistered = await gs.isRegistered('Shift+1');
  await gs.register(${JSON.stringify(ALLOWED)}, (text) => report('press', text));
  document.addEventListener('keydown', (e) => report('key', e.key));
  report('outcome', outcome);`;

let env = null;  // the display and the page server, once started
let shell;
let home;

// Registered before the display and server's hooks: `after` hooks run in the
// order they were registered, and the shell must end before its server does.
before(async () => {
  await until(() => env?.server && env?.display, 30000, 'the display and the page server');
  home = makeHome();
  shell = startShellWithEnv(env.server.origin + '/typing', env.display, home.env);
});

after(async () => {
  await shell?.stop();
  home?.remove();
});

env = useDisplayAndServer({ '/typing': page(body) });

const xdotool = (...args) => new Promise((resolve, reject) => {
  execFile('xdotool', args, { env: { ...process.env, DISPLAY: env.display.display } }, (err, stdout) =>
    err ? reject(err) : resolve(stdout));
});
const reports = (name) => env.server.reports.get(name) ?? [];

test('Shift with a key that types is refused, and the key still types in the window', async () => {
  const outcome = await reportOf(env.server, shell, 'outcome', 30000);
  const expected = { isRegistered: false };
  for (const text of TYPING) {
    expected[text] = `[AcceleratorParseError]: Shift is the only modifier in "${text}": ` +
      'without Ctrl, Alt or Super only F1 to F24 and the media keys may be registered';
  }
  assert.deepEqual(outcome, expected);

  // Nothing holds Shift+1: typed into the focused window, it arrives there as "!".
  const [window] = (await xdotool('search', '--name', '^Korvel$')).trim().split('\n');
  await xdotool('windowfocus', '--sync', window);
  await xdotool('key', 'shift+1');
  await until(() => reports('key').includes('!'), 10000, 'the typed "!" in the page', () =>
    JSON.stringify(reports('key')));
  assert.deepEqual(reports('press'), []);
});

test('a shortcut that passes the rule calls back on each press', async () => {
  await reportOf(env.server, shell, 'outcome', 30000);
  for (let n = 1; n <= 2; ++n) {
    await xdotool('key', 'ctrl+shift+1');
    await until(() => reports('press').length === n, 10000, `press ${n} of ${ALLOWED}`);
  }
  assert.deepEqual(reports('press'), [ALLOWED, ALLOWED]);
});
