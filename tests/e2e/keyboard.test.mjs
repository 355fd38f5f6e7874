// The keyboard alone, in the real program: Tab, Shift+Tab, Enter and Esc
// create a project and an experiment, edit and save its record and delete it.
// The keys go through the X server (XTEST) as a user's would; no pointer event
// is sent. Dialogs take the focus when they open, keep it
// while open and hand it back to the control that opened them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launch, waitForWindow } from './lib/app.mjs';
import { TITLE } from './lib/identity.mjs';
import { focusWindow, xdotool } from './lib/x11.mjs';

const booted = 'return !document.getElementById("boot") && !!window.pellumLab && window.pellumLab.state.projects.length > 0;';

describe('keyboard only', () => {
  let app;
  let s;
  let win;

  before(async () => {
    app = await launch();
    s = app.session;
    await s.waitFor(booted, { timeout: 20000 });
    await s.reload(booted, { before: 'localStorage.setItem("pellum-lab:lang", "zh")' });
    win = await waitForWindow(TITLE);
    focusWindow(win);
    await s.execute(`
      // Any pointer event reaching the page fails the walk.
      window.__pointer = [];
      const note = (ev) => window.__pointer.push(ev.type);
      document.addEventListener('pointerdown', note, true);
      document.addEventListener('mousedown', note, true);
      // Enter on a button clicks it too, with no pointer: detail 0.
      document.addEventListener('click', (ev) => { if (ev.detail !== 0) note(ev); }, true);
      // Every move of the focus, so that a test waits for a key's effect.
      window.__focusMoves = 0;
      const moved = () => { window.__focusMoves += 1; };
      document.addEventListener('focusin', moved, true);
      document.addEventListener('focusout', moved, true);
      return true;`);
  });
  after(async () => {
    await app?.stop();
    app?.cleanup();
  });

  const focusMoves = () => s.execute('return window.__focusMoves;');

  // One key through XTEST into the focused window ("Tab", "shift+Tab", "Return", "Escape").
  function press(key) {
    focusWindow(win);
    xdotool('key', key);
  }

  // Tab or Shift+Tab, and the wait until the focus has moved.
  async function step(backwards) {
    const before = await focusMoves();
    press(backwards ? 'shift+Tab' : 'Tab');
    await s.waitFor('return window.__focusMoves > arguments[0];', {}, before);
  }

  // Types into whatever has the focus and waits until the field holds the text.
  async function type(text) {
    focusWindow(win);
    xdotool('type', '--delay', '20', text);
    await s.waitFor('return !!document.activeElement && document.activeElement.value.endsWith(arguments[0]);', {}, text);
  }

  const activeMatches = (css) => s.execute('return !!document.activeElement && document.activeElement.matches(arguments[0]);', css);
  const activeText = () => s.execute('return document.activeElement ? document.activeElement.textContent.trim() : null;');
  const modalOpen = () => s.execute('return !document.getElementById("modalRoot").hidden;');

  // Presses Tab (or Shift+Tab) until the focus is on `css`; fails after `limit` presses.
  async function tabTo(css, { shift = false, limit = 80 } = {}) {
    const visited = [];
    for (let i = 0; i < limit; i += 1) {
      if (await activeMatches(css)) return i;
      visited.push(await s.execute('const a = document.activeElement; return a ? a.outerHTML.slice(0, 80) : "(none)";'));
      try {
        await step(shift);
      } catch (err) {
        throw new Error(`Tab stopped on the way to ${css}; visited:\n${visited.join('\n')}`, { cause: err });
      }
    }
    throw new Error(`Tab never reached ${css}; visited:\n${visited.join('\n')}`);
  }

  const waitFocus = (css) => s.waitFor('return !!document.activeElement && document.activeElement.matches(arguments[0]);', {}, css);
  const project = () => s.execute('const st = pellumLab.state; return JSON.parse(JSON.stringify(st.projects.find((p) => p.id === st.activeId)));');

  // Where the focused control sits and whether its focus is drawn: an outline
  // or a ring (box-shadow) on the control or on the box that wraps it.
  const focusFacts = () => s.execute(`
    const a = document.activeElement;
    if (!a || a === document.body) return null;
    const shown = (el) => {
      const st = getComputedStyle(el);
      return (st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) >= 1) || st.boxShadow !== 'none';
    };
    const region = a.closest('#rail') ? 0 : a.closest('.topbar') ? 1 : a.closest('#view') ? 2 : -1;
    const r = a.getBoundingClientRect();
    return { region, top: r.top, left: r.left, height: r.height, visible: shown(a) || shown(a.parentElement),
      what: a.outerHTML.slice(0, 80) };`);

  it('Tab goes through the rail, the top bar and the view in reading order, with the focus drawn', async () => {
    await s.execute('document.activeElement?.blur(); window.scrollTo(0, 0); return true;');
    const stops = [];
    for (let i = 0; i < 60; i += 1) {
      await step(false);
      const at = await focusFacts();
      if (!at || (stops.length && at.region < stops.at(-1).region)) break;
      stops.push(at);
    }
    assert.ok(stops.length > 10, `only ${stops.length} stops`);
    assert.deepEqual([...new Set(stops.map((x) => x.region))], [0, 1, 2], 'rail, top bar, view');
    for (const [i, x] of stops.entries()) {
      assert.ok(x.visible, `no focus drawn on ${x.what}`);
      const prev = stops[i - 1];
      // Within the rail: down the column, or on along the same line.
      if (prev && prev.region === 0 && x.region === 0) {
        assert.ok(x.top >= prev.top - 1 && (x.top > prev.top + prev.height / 2 || x.left > prev.left),
          `${x.what} comes after ${prev.what} but sits before it`);
      }
    }
  });

  it('creates a project and an experiment, edits and saves the record, deletes the experiment', async () => {
    // A new project: Enter in the name field creates it.
    await tabTo('#btnNewProject');
    press('Return');
    await waitFocus('#modalBody input[name="name"]');
    await type('Keyboard walk');
    press('Return');
    await s.waitFor('return document.getElementById("modalRoot").hidden && pellumLab.state.projects.some((p) => p.name === "Keyboard walk");');
    await waitFocus('#btnNewProject');
    assert.equal((await project()).name, 'Keyboard walk');

    // A new experiment from the top bar: the title field has the focus; Tab on to the button.
    await tabTo('#topbarRight [data-act="new-exp"]');
    press('Return');
    await waitFocus('#modalBody input');
    await type('Blot one');
    await tabTo('#modalFoot [data-ok]');
    press('Return');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    await waitFocus('#topbarRight [data-act="new-exp"]');
    const [exp] = (await project()).experiments;
    assert.equal(exp.title, 'Blot one');

    // The editor, from the experiment card's pen button.
    await tabTo(`[data-edit-exp="${exp.id}"]`);
    press('Return');
    await waitFocus('#modalBody input');
    await tabTo('#modalBody textarea');
    await type('Bands at 50 kDa');
    await tabTo('#modalFoot [data-ok]');
    press('Return');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    assert.equal((await project()).experiments[0].body, 'Bands at 50 kDa');
    // The pen button was drawn anew by the redraw; its twin has the focus.
    await waitFocus(`[data-edit-exp="${exp.id}"]`);

    // Delete: the confirmation starts on "取消", Esc closes it and gives the focus back.
    await tabTo(`[data-del-exp="${exp.id}"]`);
    press('Return');
    await waitFocus('#modalFoot [data-close]');
    assert.equal(await activeText(), '取消');
    assert.equal(await s.execute('return document.querySelector("#modalFoot [data-ok]").className;'), 'btn danger');
    press('Escape');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    await waitFocus(`[data-del-exp="${exp.id}"]`);

    // Again, and this time Shift+Tab goes round inside the dialog: cancel,
    // the close button, then round to the delete button.
    press('Return');
    await waitFocus('#modalFoot [data-close]');
    await step(true);
    await waitFocus('#modalRoot .modal-x');
    await step(true);
    await waitFocus('#modalFoot [data-ok]');
    await step(false);
    await waitFocus('#modalRoot .modal-x');
    await step(true);
    await waitFocus('#modalFoot [data-ok]');
    assert.equal(await modalOpen(), true);
    press('Return');
    await s.waitFor('return document.getElementById("modalRoot").hidden;');
    assert.deepEqual((await project()).experiments, []);

    assert.deepEqual(await s.execute('return window.__pointer;'), []);
  });
});
