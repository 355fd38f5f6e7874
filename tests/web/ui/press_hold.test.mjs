import assert from 'node:assert/strict';
import { test } from 'node:test';

import { deferWhilePressed, watchPresses } from '../../../web/app/src/ui/press_hold.js';

// A region with two controls, enough for the containment the hold asks about.
function node(name, parent = null) {
  return { name, parent, contains(other) { for (let n = other; n; n = n.parent) if (n === this) return true; return false; } };
}

const doc = new EventTarget();
const win = new EventTarget();
watchPresses(doc, win);
const region = node('view');
const row = node('row', region);
const eye = node('eye', row);
const elsewhere = node('rail');

// Dispatches on `at` an event that names `target` as the element it is for.
const send = (at, type, { target = at, ...props } = {}) => {
  const ev = new Event(type);
  Object.defineProperty(ev, 'target', { value: target });
  Object.assign(ev, props);
  at.dispatchEvent(ev);
};
const pressOn = (target) => send(doc, 'pointerdown', { target });
const turn = () => new Promise((r) => setTimeout(r, 0));

test('a redraw asked for during a press inside the region runs once, after the release', async () => {
  let runs = 0;
  const redraw = () => { runs += 1; };
  pressOn(eye);
  assert.equal(deferWhilePressed([region], redraw), true);
  assert.equal(deferWhilePressed([region], redraw), true);
  await turn();
  assert.equal(runs, 0, 'held while the button is down');
  send(doc, 'pointerup');
  assert.equal(runs, 0, 'not before the release\'s click');
  await turn();
  assert.equal(runs, 1);
  assert.equal(deferWhilePressed([region], redraw), false, 'nothing is held after the release');
});

test('presses that hold nothing: on the region itself, outside it, or none at all', () => {
  const cases = [
    ['no press', null],
    ['the region itself (its scroll bar)', region],
    ['another region', elsewhere],
  ];
  for (const [what, target] of cases) {
    if (target) pressOn(target);
    assert.equal(deferWhilePressed([region, null], () => {}), false, what);
    send(doc, 'pointerup');
  }
});

test('a release that never arrives ends on a cancel, a move without buttons, or the window losing the focus', async () => {
  const endings = [
    ['pointercancel', () => send(doc, 'pointercancel')],
    ['a move with no button held', () => send(doc, 'pointermove', { buttons: 0 })],
    ['blur', () => send(win, 'blur')],
  ];
  for (const [what, end] of endings) {
    let runs = 0;
    pressOn(eye);
    send(doc, 'pointermove', { buttons: 1 });
    assert.equal(deferWhilePressed([region], () => { runs += 1; }), true, what);
    end();
    await turn();
    assert.equal(runs, 1, what);
  }
});
