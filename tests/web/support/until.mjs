// Waits for a condition the page reaches through its own promises and timers.
// It counts its looks instead of reading the clock, and sleeps through
// node:timers/promises, so a test that mocks the global timers or Date still
// gets its wait.
import { setTimeout as sleep } from 'node:timers/promises';

export async function until(check, { looks = 10000 } = {}) {
  for (let i = 0; !check(); i += 1) {
    if (i > looks) throw new Error(`never came true: ${check}`);
    await sleep(1);
  }
}
