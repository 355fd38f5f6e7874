// A local stand-in for the maker's chat service, the visit report and the media site, for the
// support chat's tests. It listens on 127.0.0.1 only and keeps everything in memory.
//
// Besides answering the chat's requests it can hold requests until released (`gate`), answer
// the next matching request with a failure (`failNext`), add agent replies (`agentSays`),
// recall messages (`recall`) and add raw entries to the next poll answer (`extraInNextPoll`).
// Every request is recorded in `log` as {route, query, body}.
import http from 'node:http';
import { pathToFileURL } from 'node:url';

const CHAT = '/pellum/chat';
const VISITOR = /^[0-9a-f]{32}$/;
const BODY_LIMIT = 16 * 1024 * 1024;

export async function startChatService({ port = 0 } = {}) {
  const svc = {
    online: true,
    agentName: '小林',
    unread: 0,
    messages: [], // {id, visitor, role, content, attachment?, createdAt, recalled}
    files: new Map(), // path -> {type, bytes}
    visits: [],
    reads: [],
    log: [],
    nextId: 100,
    failures: new Map(), // route -> [{status, message}]
    gates: new Map(), // route -> {waiting: [resolve], open: boolean}
    extras: [],
  };

  const cors = {
    'access-control-allow-origin': '*',
    'access-control-allow-headers': 'Content-Type',
    'access-control-allow-methods': 'GET, POST, OPTIONS',
  };

  function reply(res, status, json) {
    res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...cors });
    res.end(JSON.stringify(json));
  }

  function readBody(req) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        if (size > BODY_LIMIT) {
          reject(new Error('too large'));
          req.destroy();
          return;
        }
        chunks.push(c);
      });
      req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      req.on('error', reject);
    });
  }

  function store(visitor, role, content, attachment, extra = {}) {
    const m = { id: svc.nextId++, visitor, role, content, createdAt: Date.now(), recalled: false, ...extra };
    if (attachment) m.attachment = attachment;
    svc.messages.push(m);
    return m;
  }

  const wire = ({ visitor, ...m }) => m;

  async function passGate(route) {
    const gate = svc.gates.get(route);
    if (!gate || gate.open) return;
    await new Promise((resolve) => gate.waiting.push(resolve));
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const route = `${req.method} ${url.pathname.startsWith(CHAT) ? url.pathname.slice(CHAT.length) : url.pathname}`;
    let body = null;
    if (req.method === 'POST') {
      const text = await readBody(req);
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    const entry = { route, query: Object.fromEntries(url.searchParams), body };
    svc.log.push(entry);
    await passGate(route);

    if (route === 'POST /api/track') {
      svc.visits.push(body);
      reply(res, 200, { ok: true });
      return;
    }
    if (req.method === 'GET' && url.pathname.startsWith('/files/')) {
      const file = svc.files.get(url.pathname);
      if (!file) {
        res.writeHead(404, cors);
        res.end();
        return;
      }
      res.writeHead(200, { 'content-type': file.type || 'application/octet-stream', ...cors });
      res.end(file.bytes);
      return;
    }
    if (!url.pathname.startsWith(CHAT)) {
      reply(res, 404, { ok: false, message: 'not found' });
      return;
    }

    const queued = svc.failures.get(route);
    if (queued && queued.length) {
      const f = queued.shift();
      if (f.raw !== undefined) {
        res.writeHead(f.status || 200, { 'content-type': 'text/plain', ...cors });
        res.end(f.raw);
      } else {
        reply(res, f.status || 200, f.message === undefined ? { ok: false } : { ok: false, message: f.message });
      }
      return;
    }

    const visitor = req.method === 'GET' ? url.searchParams.get('visitor') : body && body.visitor;
    const needsVisitor = route !== 'POST /upload';
    if (needsVisitor && !VISITOR.test(visitor || '')) {
      reply(res, 400, { ok: false, message: '访客标识无效' });
      return;
    }

    switch (route) {
      case 'GET /messages': {
        const after = Number(url.searchParams.get('after')) || 0;
        const mine = svc.messages.filter((m) => m.visitor === visitor && m.id > after).map(wire);
        const extra = after > 0 ? svc.extras.splice(0) : [];
        reply(res, 200, { ok: true, data: { online: svc.online, agentName: svc.agentName, messages: [...mine, ...extra] } });
        return;
      }
      case 'GET /status':
        reply(res, 200, { ok: true, data: { online: svc.online, agentName: svc.agentName, unread: svc.unread } });
        return;
      case 'POST /read':
        svc.reads.push(visitor);
        reply(res, 200, { ok: true, data: {} });
        return;
      case 'POST /messages': {
        const content = typeof body.content === 'string' ? body.content : '';
        if (!content && !body.attachment) {
          reply(res, 400, { ok: false, message: '消息为空' });
          return;
        }
        const m = store(visitor, 'visitor', content, body.attachment, { site: body.site, source: body.source });
        const { site, source, ...rest } = wire(m);
        reply(res, 200, { ok: true, data: { message: rest } });
        return;
      }
      case 'POST /upload': {
        if (!body || typeof body.data !== 'string' || typeof body.name !== 'string') {
          reply(res, 400, { ok: false, message: '上传内容无效' });
          return;
        }
        const bytes = Buffer.from(body.data, 'base64');
        const path = `/files/${svc.nextId++}/${encodeURIComponent(body.name)}`;
        svc.files.set(path, { type: body.type, bytes, name: body.name });
        reply(res, 200, { ok: true, data: { attachment: { path, name: body.name, size: bytes.length, type: body.type || '' } } });
        return;
      }
      default:
        reply(res, 404, { ok: false, message: 'not found' });
    }
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) reply(res, 500, { ok: false, message: 'internal error' });
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  svc.origin = `http://127.0.0.1:${server.address().port}`;

  Object.assign(svc, {
    // Messages of one kind of request, in order.
    requests(route) {
      return svc.log.filter((e) => e.route === route);
    },
    agentSays(visitor, content, { attachment, recalled = false } = {}) {
      return wire(store(visitor, 'agent', content, attachment, { recalled }));
    },
    recall(id) {
      const m = svc.messages.find((x) => x.id === id);
      if (m) m.recalled = true;
    },
    // The next poll (after > 0) carries these raw entries after the new messages.
    extraInNextPoll(...entries) {
      svc.extras.push(...entries);
    },
    // {status, message} answers ok:false; {raw} answers a body that is not JSON.
    failNext(route, failure = {}) {
      if (!svc.failures.has(route)) svc.failures.set(route, []);
      svc.failures.get(route).push(failure);
    },
    // Holds matching requests until the returned function is called.
    gate(route) {
      const gate = { waiting: [], open: false };
      svc.gates.set(route, gate);
      return () => {
        gate.open = true;
        svc.gates.delete(route);
        gate.waiting.splice(0).forEach((resolve) => resolve());
      };
    },
    conversation(visitor) {
      return svc.messages.filter((m) => m.visitor === visitor);
    },
    close() {
      for (const gate of svc.gates.values()) gate.waiting.splice(0).forEach((r) => r());
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  });
  return svc;
}

// Run on its own: node tests/chat_service/server.mjs [port]
if (import.meta.url === pathToFileURL(process.argv[1] || '').href) {
  const svc = await startChatService({ port: Number(process.argv[2]) || 0 });
  process.stdout.write(`chat service on ${svc.origin}\n`);
}
