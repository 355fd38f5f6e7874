// Long work on the page thread in short slices, so that input and painting run
// between them: the work asks `due` between its steps and awaits `pause()` once
// its slice is used up. Work driven by IndexedDB callbacks cannot await (its
// transaction would end), so it only asks `due` and goes on from its next
// request's callback instead.

const DEFAULT_BUDGET_MS = 8;
let budgetMs = DEFAULT_BUDGET_MS;

// For tests: 0 makes every step its own slice.
export function setSliceBudget(ms = DEFAULT_BUDGET_MS) {
  budgetMs = ms;
}

const now = () => globalThis.performance?.now?.() ?? Date.now();

// The next turn of the event loop, ahead of any timer's clamping: a message the
// window posts to itself, dispatched in this process. A MessageChannel would do
// the same in a plain engine, but the web view routes every port's messages
// through another process, so each pause would wait on that process too (about
// 0.5 ms a pause against 0.03 ms on an idle machine, far more on a busy one).
const PAUSE_TOKEN = `pellum-slice:${Math.random().toString(36).slice(2)}`;
const paused = [];
let pauseListener = null;

function resumeOne(e) {
  if (e.source !== pauseListener || e.data !== PAUSE_TOKEN) return;
  e.stopImmediatePropagation?.();
  const resume = paused.shift();
  if (resume) resume();
}

function nextTask() {
  return new Promise((resolve) => {
    const win = globalThis.window;
    if (win && typeof win.postMessage === 'function' && typeof win.addEventListener === 'function') {
      if (pauseListener !== win) {
        pauseListener?.removeEventListener?.('message', resumeOne);
        pauseListener = win;
        win.addEventListener('message', resumeOne);
      }
      paused.push(resolve);
      win.postMessage(PAUSE_TOKEN, '*');
      return;
    }
    const Channel = globalThis.MessageChannel;
    if (!Channel) {
      setTimeout(resolve, 0);
      return;
    }
    const ch = new Channel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      resolve();
    };
    ch.port2.postMessage(0);
  });
}

export class Slice {
  constructor() {
    this.start = now();
  }

  get due() {
    return now() - this.start >= budgetMs;
  }

  restart() {
    this.start = now();
  }

  async pause() {
    await nextTask();
    this.start = now();
  }

  // Pauses when the slice is used up.
  async step() {
    if (this.due) await this.pause();
  }
}
