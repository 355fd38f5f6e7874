// Starts the real program under WebDriver with a private home, data and
// cache directories and, optionally, scripted answers for native dialogs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { VERSION } from './identity.mjs';
import { until, within } from './wait.mjs';
import { endProcessGroup, startDriver } from './webdriver.mjs';
// Also checks after every test that no key or button was left held.
import './x11.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');

export const binaryPath = () =>
  process.env.PELLUM_BINARY || path.join(repoRoot, 'build-test', 'pellum-lab');
export const sendClosePath = () =>
  process.env.PELLUM_SEND_CLOSE || path.join(repoRoot, 'build-test', 'tests', 'send_close_request');
export const cmdPath = () => process.env.PELLUM_CMD || path.join(repoRoot, 'build-test', 'pellum-lab-cmd');

export class App {
  constructor({ home, answersFile, driver, session }) {
    Object.assign(this, { home, answersFile, driver, session });
  }

  // Appends answers for the next native dialogs or message boxes.
  answer(...answers) {
    const current = fs.existsSync(this.answersFile) ? JSON.parse(fs.readFileSync(this.answersFile, 'utf8')) : [];
    fs.writeFileSync(this.answersFile, JSON.stringify([...current, ...answers]));
  }

  pendingAnswers() {
    return JSON.parse(fs.readFileSync(this.answersFile, 'utf8'));
  }

  // What the host logged of each native dialog and message box it showed, oldest first.
  dialogLog() {
    const file = `${this.answersFile}.log`;
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  // Waits for a logged dialog that matches and returns the newest such one
  // after the first `since` entries.
  logged(predicate, { since = 0, timeout = 15000 } = {}) {
    return until(() => this.dialogLog().slice(since).filter(predicate).at(-1),
      { timeout, what: () => `a logged dialog among ${JSON.stringify(this.dialogLog())}` });
  }

  // The program the driver started: the driver's child of that name. A child
  // the program is forking bears the same name for a moment, so neither the
  // name nor the process group alone is enough.
  programPid() {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const m = /^\d+ \((.*)\) \S+ (\d+)/.exec(fs.readFileSync(`/proc/${entry}/stat`, 'utf8'));
        if (m && m[1] === 'pellum-lab' && Number(m[2]) === this.driver.pid) found.push(Number(entry));
      } catch {
        /* gone meanwhile */
      }
    }
    if (found.length !== 1) throw new Error(`not one pellum-lab process under the driver ${this.driver.pid}: ${found}`);
    return found[0];
  }

  // Calls a host command through the page's bridge; resolves to {ok, value} or,
  // as the page meets a failure, {ok: false, error: its text, kind: its kind}.
  invoke(command, args) {
    return this.session.executeAsync(
      `return window.pellumHost.invoke(a[0], a[1]).then((value) => ({ ok: true, value }),
         (error) => ({ ok: false, error: String(error), kind: error.kind }));`,
      command,
      args,
    );
  }

  // Counts the page's calls to the host (made through its wrapper's invoke) from now on, so
  // that a test can wait for their answers instead of pausing.
  trackHostCalls() {
    return this.session.execute(`
      if (!window.__hostCalls) {
        const calls = (window.__hostCalls = { started: 0, settled: 0 });
        const host = window.pellumLab.T;
        const invoke = host.invoke;
        host.invoke = (...args) => {
          calls.started += 1;
          const answer = invoke.apply(host, args);
          const settle = () => { calls.settled += 1; };
          answer.then(settle, settle);
          return answer;
        };
      }
      return true;`);
  }

  // Waits until every call counted by trackHostCalls has its answer and the
  // page's first handler of that answer has run; resolves to the number of calls.
  hostCallsSettled({ timeout = 15000 } = {}) {
    return this.session
      .waitFor('const c = window.__hostCalls; return !!c && c.started === c.settled && [c.started];', { timeout })
      .then(([started]) => started);
  }

  windowsNamed(title) {
    return windowsNamed(title);
  }

  async stop() {
    await within(this.session.close(), 5000);
    endProcessGroup(this.driver);
    this.quietSite?.close();
  }

  cleanup() {
    removeHome(this.home);
  }
}

// The web processes may still be writing their caches for a moment.
export function removeHome(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {
    /* a leftover temporary directory is not a test failure */
  }
}

// Asks a window to close as its title-bar button would.
export function requestClose(windowId) {
  execFileSync(sendClosePath(), [windowId]);
}

// The X window ids whose title matches exactly.
export function windowsNamed(title) {
  try {
    return execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

// Whether a process has ended: reaped (its /proc entry gone, which can happen
// between any two looks at it) or a zombie its parent has yet to reap.
export function processEnded(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch {
    return true;
  }
}

// The first window titled `title`, once there is one.
export async function waitForWindow(title, timeout = 15000) {
  return until(() => windowsNamed(title)[0], { timeout, interval: 100, what: `a window titled ${title}` });
}

// A product site on loopback that says the running version is the latest, so
// the automatic check 4 s after start-up ends quietly instead of adding a
// failure notice in the middle of a test.
async function startQuietSite() {
  const server = http.createServer((req, res) => {
    if (req.url.split('?')[0] === '/version-lab.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ version: VERSION }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  return server;
}

// Starts the program; `home` may be reused to see what a restart keeps.
// `binary` starts another build than binaryPath().
export async function launch({ home, env = {}, binary = binaryPath() } = {}) {
  const dir = home || fs.mkdtempSync(path.join(os.tmpdir(), 'pellum-e2e-'));
  const answersFile = path.join(dir, 'dialog-answers.json');
  const quietSite = await startQuietSite();
  if (!fs.existsSync(answersFile)) fs.writeFileSync(answersFile, '[]');
  const childEnv = {
    ...process.env,
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, '.local', 'share'),
    XDG_CACHE_HOME: path.join(dir, '.cache'),
    XDG_CONFIG_HOME: path.join(dir, '.config'),
    PELLUM_DIALOG_ANSWERS: answersFile,
    PELLUM_PRODUCT_SITE: env.PELLUM_PRODUCT_SITE || `http://127.0.0.1:${quietSite.address().port}`,
    // Nothing listens there: a request to it fails at once and stays on this machine.
    PELLUM_MEDIA_SITE: 'http://127.0.0.1:9',
    ...env,
  };
  delete childEnv.USERPROFILE;
  const { driver, session } = await startDriver({ binary, env: childEnv });
  const app = new App({ home: dir, answersFile, driver, session });
  app.quietSite = quietSite;
  await session.waitFor('return !!(document.readyState === "complete" && window.pellumHost);');
  return app;
}
