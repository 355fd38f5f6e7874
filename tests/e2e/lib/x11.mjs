// What the X server shows and the keys a user types, for end-to-end tests.
//
// Keys go through XTEST only (`xdotool key` without --window), after the
// target window has the input focus: xdotool falls back to synthetic events
// for a window without the focus, and a release sent that way leaves the server
// counting the key as held. Every test is checked afterwards for a key or
// button still held, which would reach the next test as a stuck modifier or a
// press that never arrives.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';

import { until } from './wait.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export const xStatePath = () => process.env.PELLUM_X_STATE || path.join(repoRoot, 'build-test', 'tests', 'x_state');

export const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });

// The root's child windows in stacking order (bottom first):
// [{ id, overrideRedirect, viewable, x, y, width, height }].
export function topWindows() {
  return execFileSync(xStatePath(), ['windows'], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, override, viewable, x, y, width, height] = line.split(' ');
      return {
        id: String(Number(id)),
        overrideRedirect: override === '1',
        viewable: viewable === '1',
        x: Number(x),
        y: Number(y),
        width: Number(width),
        height: Number(height),
      };
    });
}

// Ids of the shown override-redirect windows on screen: menus, tooltips, drag
// icons (off-screen helper windows are left out). Sorted, so two lists compare
// as sets with join().
export function popups() {
  return topWindows()
    .filter((w) => w.overrideRedirect && w.viewable && w.width > 1 && w.height > 1 && w.x + w.width > 0 && w.y + w.height > 0)
    .map((w) => w.id)
    .sort();
}

// Waits until `predicate(topWindows())` is truthy and returns its value.
export function waitForWindows(predicate, { timeout = 15000, what = String(predicate) } = {}) {
  return until(() => predicate(topWindows()), { timeout, what });
}

// Gives the window the input focus and waits until the server reports it.
export function focusWindow(windowId) {
  xdotool('windowfocus', '--sync', windowId);
}

// Types key combinations (xdotool names such as "ctrl+n", "Return") into the
// window, through XTEST.
export function sendKeys(windowId, ...names) {
  focusWindow(windowId);
  for (const name of names) xdotool('key', name);
}

// Opens the menu bar with F10 and walks it: `path` is a list of key names.
// After F10 (or Left/Right along the bar) no item is selected, so Down picks a
// menu's first item and Up its last; Right on a submenu picks its first item.
//
// GTK shows each open menu as an override-redirect window, and a key reaches
// only a menu that is up, so the walk waits for what the server shows: a menu
// after F10, a different set of menus after Left or Right (another menu of the
// bar, or a submenu opened or closed), and none after Return. Up and Down only
// move the selection inside the open menu, which takes keys in order.
export async function chooseFromMenu(windowId, path) {
  const before = new Set(popups());
  const menus = () => popups().filter((id) => !before.has(id));
  focusWindow(windowId);
  xdotool('key', 'F10');
  let shown = await until(() => { const m = menus(); return m.length > 0 && m; }, { what: 'a menu after F10' });
  for (const name of path) {
    xdotool('key', name);
    if (name !== 'Left' && name !== 'Right') continue;
    const was = shown.join();
    shown = await until(() => { const m = menus(); return m.length > 0 && m.join() !== was && m; }, {
      what: `the menus to change after ${name} (${path.join(' ')})`,
    });
  }
  xdotool('key', 'Return');
  await until(() => menus().length === 0, { what: 'the menus to close after Return' });
}

// What the server counts as held down: [{ kind: 'key', code, name } | { kind: 'button', button }].
export function heldInputs() {
  return execFileSync(xStatePath(), ['held'], { encoding: 'utf8' })
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [kind, a, b] = line.split(' ');
      return kind === 'key' ? { kind, code: Number(a), name: b } : { kind, button: Number(a) };
    });
}

export function releaseInputs(held) {
  for (const h of held) {
    if (h.kind === 'key') xdotool('keyup', h.name === '?' ? h.code : h.name);
    else xdotool('mouseup', h.button);
  }
}

// A test that leaves a key or button held fails, and the inputs are released so
// the tests after it start clean. A release just sent may still be on its way
// to the server, hence the short wait before judging.
export async function checkNothingHeld() {
  let held = [];
  try {
    await until(() => (held = heldInputs()).length === 0, { timeout: 3000, what: 'held inputs' });
  } catch {
    releaseInputs(held);
    const names = held.map((h) => (h.kind === 'key' ? `key ${h.name} (${h.code})` : `button ${h.button}`));
    throw new Error(`the test left held down: ${names.join(', ')}`);
  }
}

afterEach(checkNothingHeld);
