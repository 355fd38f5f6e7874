// Just enough of a DOM for the dialog, drop and menu code: elements with
// attributes, classes, parents and listeners, found by id. Markup written to
// innerHTML is kept as text and not parsed.

export class El {
  constructor(id = '', attrs = {}) {
    this.id = id;
    this.attrs = { ...attrs };
    this.classes = new Set();
    this.parent = null;
    this.children = [];
    this.listeners = {};
    this.hidden = false;
    this.className = '';
    this.innerHTML = '';
    this.textContent = '';
    this.style = {};
    this.title = '';
    this.onclick = null;
    this.focused = false;
    const el = this;
    this.classList = {
      add: (c) => el.classes.add(c),
      remove: (c) => el.classes.delete(c),
      contains: (c) => el.classes.has(c),
      toggle: (c, on) => ((on ?? !el.classes.has(c)) ? el.classes.add(c) : el.classes.delete(c)),
    };
  }

  append(child) {
    child.parent = this;
    this.children.push(child);
    return child;
  }

  appendChild(child) {
    return this.append(child);
  }

  remove() {
    if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this);
    this.parent = null;
  }

  setAttribute(name, value) {
    this.attrs[name] = String(value);
  }

  getAttribute(name) {
    return Object.hasOwn(this.attrs, name) ? this.attrs[name] : null;
  }

  hasAttribute(name) {
    return Object.hasOwn(this.attrs, name);
  }

  // Only the forms this code uses: "[attr]" and "[attr].class".
  matches(sel) {
    const m = /^\[([\w-]+)\](?:\.([\w-]+))?$/.exec(sel);
    if (!m) throw new Error(`unsupported selector ${sel}`);
    return this.hasAttribute(m[1]) && (!m[2] || this.classes.has(m[2]));
  }

  closest(sel) {
    for (let el = this; el; el = el.parent) if (el.matches(sel)) return el;
    return null;
  }

  all() {
    return [this, ...this.children.flatMap((c) => c.all())];
  }

  querySelectorAll(sel) {
    return this.all().slice(1).filter((el) => el.matches(sel));
  }

  querySelector() {
    return null;
  }

  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }

  contains(el) {
    for (let x = el; x; x = x.parent) if (x === this) return true;
    return false;
  }

  click() {
    if (this.onclick) this.onclick({ target: this });
    for (const fn of this.listeners.click || []) fn({ target: this });
  }

  focus() {
    this.focused = true;
  }
}

// A document whose regions are the given ids; `hitAt(x, y)` answers elementFromPoint.
export function installDom(ids = [], { hitAt = () => null, devicePixelRatio } = {}) {
  const body = new El('body');
  const byId = new Map();
  for (const id of ids) byId.set(id, body.append(new El(id)));
  const points = [];
  const doc = {
    body,
    getElementById: (id) => byId.get(id) || null,
    querySelectorAll: (sel) => body.querySelectorAll(sel),
    elementFromPoint: (x, y) => {
      points.push([x, y]);
      return hitAt(x, y);
    },
    addEventListener: (type, fn) => body.addEventListener(type, fn),
    createElement: () => new El(),
  };
  globalThis.document = doc;
  const win = { pellumHost: undefined };
  if (devicePixelRatio !== undefined) win.devicePixelRatio = devicePixelRatio;
  globalThis.window = win;
  const notices = () => (byId.get('toastWrap')?.children || [])
    .map((n) => `${n.className.includes('warn') ? 'warn' : 'info'}:${n.innerHTML.replace(/<[^>]+>/g, '')}`);
  return { doc, win, body, points, notices, byId: (id) => byId.get(id) };
}

// A settings store in memory; `failing` makes every call throw.
export function installLocalStorage({ failing = false } = {}) {
  const data = new Map();
  const guard = () => {
    if (failing) throw new Error('store unavailable');
  };
  globalThis.localStorage = {
    getItem: (k) => (guard(), data.has(k) ? data.get(k) : null),
    setItem: (k, v) => (guard(), data.set(k, String(v))),
    removeItem: (k) => (guard(), data.delete(k)),
  };
  return data;
}
