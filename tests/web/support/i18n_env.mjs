// A small stand-in for the parts of the browser that i18n.js touches: a DOM tree with text nodes,
// attributes and click listeners, a settings store, animation frames, mutation observation and
// page reloads. The translator script itself is evaluated unchanged in a fresh vm context.

import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const APP_DIR = new URL('../../../web/app/', import.meta.url);
export const TRANSLATOR_SOURCE = readFileSync(new URL('i18n.js', APP_DIR), 'utf8');
export const INDEX_HTML = readFileSync(new URL('index.html', APP_DIR), 'utf8');

// Puts `tr` where the page's modules find the translator, on the entry object
// as i18n.js leaves it there; undefined takes it away.
export function setTranslator(tr) {
  if (tr !== undefined) (globalThis.pellumPage ||= {}).i18n = tr;
  else if (globalThis.pellumPage) delete globalThis.pellumPage.i18n;
}

export class FakeNode {
  constructor(nodeType) {
    this.nodeType = nodeType;
    this.parentNode = null;
    this.childNodes = [];
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  get nextSibling() {
    if (!this.parentNode) return null;
    const siblings = this.parentNode.childNodes;
    return siblings[siblings.indexOf(this) + 1] || null;
  }
  appendChild(child) {
    child.parentNode = this;
    this.childNodes.push(child);
    return child;
  }
  removeChild(child) {
    this.childNodes.splice(this.childNodes.indexOf(child), 1);
    child.parentNode = null;
    return child;
  }
  // In the page when its top ancestor is the document's root element.
  get isConnected() {
    let n = this;
    while (n.parentNode) n = n.parentNode;
    return n.nodeType === 1 && n.tagName === 'HTML';
  }
}

export class FakeText extends FakeNode {
  constructor(text, log) {
    super(3);
    this._value = text;
    this._log = log;
  }
  get nodeValue() {
    return this._value;
  }
  set nodeValue(v) {
    this._log.push(['text', this._value, v]);
    this._value = v;
  }
}

export class FakeElement extends FakeNode {
  constructor(tag, log) {
    super(1);
    this.tagName = tag.toUpperCase();
    this.attrs = new Map();
    this.listeners = {};
    this.html = null;
    this._log = log;
  }
  hasAttribute(name) {
    return this.attrs.has(name);
  }
  getAttribute(name) {
    return this.attrs.has(name) ? this.attrs.get(name) : null;
  }
  setAttribute(name, value) {
    this._log.push(['attr', name, String(value)]);
    this.attrs.set(name, String(value));
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  click() {
    for (const fn of this.listeners.click || []) fn({ type: 'click', target: this });
  }
  get textContent() {
    return this.childNodes.map((c) => (c.nodeType === 3 ? c.nodeValue : c.textContent)).join('');
  }
  set textContent(v) {
    this.childNodes = [];
    this.html = null;
    this.appendChild(new FakeText(String(v), this._log));
  }
  set innerHTML(v) {
    this.childNodes = [];
    this.html = String(v);
  }
  get innerHTML() {
    return this.html ?? '';
  }
}

// Builds a tree from nested arrays: ['div', {title: '删除'}, '文本', ['span', {}, '…']].
export function build(shape, log) {
  if (typeof shape === 'string') return new FakeText(shape, log);
  const [tag, attrs = {}, ...children] = shape;
  const el = new FakeElement(tag, log);
  for (const [k, v] of Object.entries(attrs)) el.attrs.set(k, String(v));
  for (const c of children) el.appendChild(build(c, log));
  return el;
}

export function findById(root, id) {
  if (root.nodeType === 1 && root.getAttribute('id') === id) return root;
  for (const c of root.childNodes) {
    const hit = findById(c, id);
    if (hit) return hit;
  }
  return null;
}

export function makeStorage(initial = {}, { readThrows = false, writeThrows = false } = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem(k) {
      if (readThrows) throw new Error('SecurityError');
      return data.has(k) ? data.get(k) : null;
    },
    setItem(k, v) {
      if (writeThrows) throw new Error('QuotaExceededError');
      data.set(k, String(v));
    },
  };
}

// Loads i18n.js into a fresh context. `body` is a tree description of the document body.
export function loadTranslator({
  stored = {},
  navLanguage = 'zh-CN',
  storage = null,
  body = ['body', {}],
  readyState = 'complete',
  observer = true,
  rootAttrs = {},
  host = null,
} = {}) {
  const log = [];
  const frames = [];
  const observers = [];
  const docListeners = {};
  const html = build(['html', rootAttrs], log);
  const bodyEl = html.appendChild(build(body, log));
  const document = {
    documentElement: html,
    body: bodyEl,
    readyState,
    getElementById: (id) => findById(html, id),
    addEventListener(type, fn) {
      (docListeners[type] ||= []).push(fn);
    },
  };
  const location = { reloads: 0, reload() { this.reloads += 1; } };
  const ctx = {
    document,
    navigator: navLanguage === undefined ? {} : { language: navLanguage },
    localStorage: storage || makeStorage(stored),
    location,
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout,
  };
  // The desktop program's bridge object, when the page runs inside it.
  if (host) ctx.pellumHost = host;
  if (observer) {
    ctx.MutationObserver = class {
      constructor(cb) {
        this.cb = cb;
        observers.push(this);
      }
      observe(target, options) {
        this.target = target;
        this.options = options;
      }
      // Records the test says the page made; delivered by deliver() or taken by the translator.
      report(...records) {
        (this.queued ||= []).push(...records);
      }
      deliver() {
        const records = this.queued || [];
        this.queued = [];
        this.cb(records);
      }
      takeRecords() {
        this.taken = (this.taken || 0) + 1;
        const records = this.queued || [];
        this.queued = [];
        return records;
      }
    };
  }
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(TRANSLATOR_SOURCE, ctx, { filename: 'i18n.js' });
  return {
    i18n: ctx.pellumPage.i18n,
    ctx,
    document,
    html,
    body: bodyEl,
    log,
    frames,
    observers,
    location,
    storage: ctx.localStorage,
    byId: (id) => findById(html, id),
    fireDOMContentLoaded() {
      document.readyState = 'interactive';
      for (const fn of docListeners.DOMContentLoaded || []) fn();
    },
    runFrames() {
      const due = frames.splice(0);
      for (const fn of due) fn();
      return due.length;
    },
  };
}

// The page's own markup as build() shapes: elements with their attributes and
// text, entities decoded, comments dropped, scripts and styles kept as text.
// Enough for what the page writes (quoted or bare attributes, void elements),
// not a general HTML parser.
const VOID = new Set(['area', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr', 'use', 'path', 'circle', 'rect', 'line', 'polyline']);
const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };
const decode = (s) => s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (all, e) => {
  if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : Number(e.slice(1)));
  return ENTITIES[e.toLowerCase()] ?? all;
});

export function parseHTML(html) {
  const top = ['#top', {}];
  const open = [top];
  const re = /<!--[^]*?-->|<\/([a-zA-Z][\w-]*)\s*>|<([a-zA-Z][\w-]*)((?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?)*)\s*(\/?)>|([^<]+|<)/g;
  for (let m = re.exec(html); m; m = re.exec(html)) {
    const [, close, tag, attrText, selfClose, text] = m;
    const here = open[open.length - 1];
    if (text !== undefined) {
      here.push(decode(text));
    } else if (close) {
      const at = open.map((el) => el[0]).lastIndexOf(close.toLowerCase());
      if (at > 0) open.length = at;
    } else if (tag) {
      const attrs = {};
      for (const a of attrText.matchAll(/([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/g)) {
        attrs[a[1]] = decode(a[2] ?? a[3] ?? a[4] ?? '');
      }
      const el = [tag.toLowerCase(), attrs];
      here.push(el);
      const name = el[0];
      if (name === 'script' || name === 'style') {
        const end = html.indexOf(`</${name}`, re.lastIndex);
        el.push(html.slice(re.lastIndex, end < 0 ? html.length : end));
        re.lastIndex = end < 0 ? html.length : end;
      } else if (!selfClose && !VOID.has(name)) {
        open.push(el);
      }
    }
  }
  return top.slice(2);
}

// Every Han character a person meets in the shapes once the English
// translator has been over them, as i18n.js does over the page: text (but
// scripts and styles) and the attributes it translates, marked parts too.
export function untranslated(shapes) {
  const env = loadTranslator({ stored: { 'pellum-lab:lang': 'en' }, body: ['body', {}, ...shapes] });
  const HAN = /\p{Script=Han}/u;
  const found = [];
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e.tagName !== 'BODY' && parts.length < 3; e = e.parentNode) {
      const id = e.getAttribute('id');
      const cls = e.getAttribute('class');
      parts.unshift(e.tagName.toLowerCase() + (id ? `#${id}` : '') + (cls ? `.${cls.split(/\s+/).join('.')}` : ''));
    }
    return parts.join(' > ');
  };
  const walk = (node) => {
    for (const c of node.childNodes) {
      if (c.nodeType === 3) {
        if (HAN.test(c.nodeValue)) found.push(`${where(node)}: ${c.nodeValue.trim()}`);
      } else if (!['SCRIPT', 'STYLE'].includes(c.tagName)) {
        for (const a of ['placeholder', 'title', 'aria-label']) {
          const v = c.getAttribute(a);
          if (v && HAN.test(v)) found.push(`${where(c)} [${a}]: ${v}`);
        }
        walk(c);
      }
    }
  };
  walk(env.body);
  return found;
}
