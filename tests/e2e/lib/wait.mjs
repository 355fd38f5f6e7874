// Waiting on a condition instead of pausing: a busy machine may take any time
// to get somewhere, and a test must only ever wait for it to be there.

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` (which may be async) until it returns something truthy, and
// returns that; throws naming `what` once `timeout` ms have passed: a text, or a
// function giving one at the time of failure, called with the probe's last value.
export async function until(probe, { timeout = 15000, interval = 50, what = String(probe) } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === 'function' ? what(value) : what}`);
    await sleep(interval);
  }
}

// Resolves as `promise` does, or to `late` once `ms` have passed, whichever
// comes first; the timer is cleared either way, so a test that got its answer
// does not keep its process alive until the timer would have fired.
export async function within(promise, ms, late) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((resolve) => { timer = setTimeout(() => resolve(late), ms); })]);
  } finally {
    clearTimeout(timer);
  }
}
