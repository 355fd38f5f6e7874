// A small W3C WebDriver client for WebKitWebDriver, enough to drive the real program.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { until } from './wait.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok || (json.value && json.value.error)) {
      throw new WebDriverError(`${method} ${path}: ${JSON.stringify(json.value)}`);
    }
    return json.value;
  }

  // Runs a script in the page; `args` are passed as arguments[0..].
  execute(script, ...args) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // Awaits a promise returned by the script body.
  executeAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message || error) }));`;
    return this.request('POST', '/execute/async', { script, args }).then((r) => {
      if (!r.ok) throw new WebDriverError(r.error);
      return r.value;
    });
  }

  async find(css) {
    const value = await this.request('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  click(elementId) {
    return this.request('POST', `/element/${elementId}/click`, {});
  }

  // Clicks what `css` finds as soon as WebDriver takes the click. It refuses
  // one while the element is not yet the hit at its centre (a dialog still
  // rising, a card the web view has not laid out since a redraw), and one on an
  // element a redraw replaced between finding and clicking it: both are asked
  // again, with the element found anew. Any other refusal is the test's failure.
  async clickWhenReady(css, { timeout = 10000 } = {}) {
    const until = Date.now() + timeout;
    for (;;) {
      try {
        return await this.click(await this.find(css));
      } catch (e) {
        if (Date.now() > until || !/not interactable|intercepted|stale element/.test(e.message)) {
          throw new WebDriverError(`click ${css}: ${e.message}`);
        }
        await sleep(100);
      }
    }
  }

  sendKeys(elementId, text) {
    return this.request('POST', `/element/${elementId}/value`, { text });
  }

  title() {
    return this.request('GET', '/title');
  }

  screenshot() {
    return this.request('GET', '/screenshot').then((b64) => Buffer.from(b64, 'base64'));
  }

  // Runs `script` until it returns something truthy, and returns that. A
  // refused run (the page reloading, say) counts as a falsy answer.
  waitFor(script, { timeout = 15000, interval = 100 } = {}, ...args) {
    let last;
    return until(async () => {
      try {
        last = await this.execute(script, ...args);
      } catch (e) {
        last = e;
        return null;
      }
      return last;
    }, { timeout, interval, what: () => `${script} (last: ${last})` });
  }

  // Runs `before` (a script body, e.g. one that stores a setting), reloads the
  // page and waits until the new page passes `ready` (a script body returning
  // truthy). A mark left on the old page tells the two apart, so the wait
  // cannot be satisfied by the page that is going away.
  async reload(ready = 'return document.readyState === "complete";', { before = '', timeout = 20000 } = {}) {
    await this.execute(`${before}; window.__pellumOldPage = true; location.reload(); return true;`);
    return this.waitFor(`if (window.__pellumOldPage) return false; ${ready}`, { timeout });
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' });
    } catch {
      /* the program may already be gone */
    }
  }
}

// Ends the driver and everything it started (the program and its web processes).
export function endProcessGroup(driver) {
  try {
    process.kill(-driver.pid, 'SIGKILL');
  } catch {
    /* already gone */
  }
}

// Starts WebKitWebDriver and a session on the given binary.
export async function startDriver({ binary, env }) {
  const port = await freePort();
  // The driver and the program it starts write to a file, not to pipes: a
  // program left running must not keep the test process waiting on a pipe.
  // Its own process group lets the test end the driver and the program together.
  const logFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-driver-')), 'driver.log');
  const logFd = fs.openSync(logFile, 'w');
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env,
    stdio: ['ignore', logFd, logFd],
    detached: true,
  });
  fs.closeSync(logFd);
  driver.unref();
  const readLog = () => {
    try {
      return fs.readFileSync(logFile, 'utf8');
    } catch {
      return '';
    }
  };
  const base = `http://127.0.0.1:${port}`;
  const listening = async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false; /* not listening yet */
    }
  };
  await until(listening, { interval: 100, what: () => `WebKitWebDriver to start: ${readLog()}` });
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
        },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok || !json.value || !json.value.sessionId) {
    endProcessGroup(driver);
    throw new WebDriverError(`session not created: ${JSON.stringify(json)} ${readLog()}`);
  }
  return { driver, session: new Session(base, json.value.sessionId), log: readLog };
}
