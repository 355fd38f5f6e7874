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

// The next turn of the event loop, ahead of any timer's clamping.
function nextTask() {
  return new Promise((resolve) => {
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
