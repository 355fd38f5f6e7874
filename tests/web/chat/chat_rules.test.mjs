// The support chat's rules that need no page: extension tags, file addresses, message
// conversion, identifiers and the texts built from user content.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import * as zh from '../../../web/app/src/chat/chat_rules.js';
import { setTranslator } from '../support/i18n_env.mjs';

// The rules read the translator at each call: `en` runs a rule with an English one in place.
const EN_WORDS = { 附件: 'Attachment', 请重试: 'please try again' };
const en = new Proxy(zh, {
  get: (rules, name) => (typeof rules[name] === 'function'
    ? (...args) => {
      setTranslator({ lang: 'en', t: (s) => EN_WORDS[s] ?? s });
      try {
        return rules[name](...args);
      } finally {
        setTranslator(undefined);
      }
    }
    : rules[name]),
});

describe('extension tag', () => {
  const cases = [
    ['gel.png', 'PNG'],
    ['report.final.DOCX', 'DOCX'],
    ['data.tar.gz', 'GZ'],
    ['scan.jpeg2', 'JPEG2'],
    ['notes.backup', 'FILE'], // six characters is not an extension
    ['README', 'FILE'],
    ['trailing.', 'FILE'],
    ['odd.p_f', 'FILE'],
    ['结果.数据', 'FILE'],
    ['', 'FILE'],
  ];
  for (const [name, tag] of cases) test(`${JSON.stringify(name)} → ${tag}`, () => assert.equal(zh.extTag(name), tag));
});

test('file and download addresses', () => {
  const media = 'https://media.example.org';
  const cases = [
    ['/chat/2026/a.pdf', 'https://media.example.org/chat/2026/a.pdf', 'https://media.example.org/chat/2026/a.pdf?dl=1'],
    ['https://cdn.example.net/x.png?sig=1', 'https://cdn.example.net/x.png?sig=1', 'https://cdn.example.net/x.png?sig=1&dl=1'],
    ['http://127.0.0.1:5/f', 'http://127.0.0.1:5/f', 'http://127.0.0.1:5/f?dl=1'],
    // Without its slash the path would read as user info before another host.
    ['@evil.example/x', 'https://media.example.org/@evil.example/x', 'https://media.example.org/@evil.example/x?dl=1'],
    ['javascript:alert(1)', 'https://media.example.org/javascript:alert(1)', 'https://media.example.org/javascript:alert(1)?dl=1'],
  ];
  for (const [path, url, dl] of cases) {
    assert.equal(zh.fileUrl(path, media), url, path);
    assert.equal(zh.downloadUrl(zh.fileUrl(path, media)), dl, path);
  }
});

describe('message conversion', () => {
  test('roles, texts and attachments', () => {
    assert.deepEqual(
      { ...zh.convert({ id: 4, role: 'agent', content: 'hi', createdAt: 7 }) },
      { id: 4, role: 'admin', text: 'hi', createdAt: 7 },
    );
    assert.equal(zh.convert({ id: 5, role: 'visitor', content: 'q' }).role, 'user');
    assert.equal(zh.convert({ id: 6, role: 'bot', content: 'x' }).role, 'bot');
    assert.equal(zh.convert({ id: 7, role: 'agent' }).text, '');
    const f = zh.convert({ id: 8, role: 'agent', content: '', attachment: { path: '/a/b.pdf', name: 'b.pdf', size: 2048, type: 'application/pdf' } }).file;
    assert.deepEqual({ ...f }, { path: '/a/b.pdf', name: 'b.pdf', size: 2048, mime: 'application/pdf' });
  });

  test('an attachment without name, size or type gets the translated "附件", 0 and ""', () => {
    const bare = { id: 9, role: 'agent', attachment: { path: '/x' } };
    assert.deepEqual({ ...zh.convert(bare).file }, { path: '/x', name: '附件', size: 0, mime: '' });
    assert.equal(en.convert(bare).file.name, 'Attachment');
    assert.equal(zh.convert({ id: 10, role: 'agent', content: 'x' }).file, undefined);
  });

  test('missing and recalled messages become a recalled system line', () => {
    for (const m of [null, undefined, { id: 3, role: 'agent', content: 'secret', recalled: true }]) {
      const c = zh.convert(m);
      assert.equal(c.role, 'system');
      assert.equal(c.text, '该消息已撤回');
    }
  });

  test('highest id ignores messages without a numeric id', () => {
    assert.equal(zh.highestId([]), 0);
    assert.equal(zh.highestId([{ id: 3 }, { id: '99' }, {}, { id: 12 }, { id: 5 }]), 12);
  });
});

test('visitor id: exactly 32 lower-case hex characters', () => {
  const cases = [
    ['0123456789abcdef0123456789abcdef', true],
    ['0123456789ABCDEF0123456789ABCDEF', false],
    ['0123456789abcdef0123456789abcde', false],
    ['0123456789abcdef0123456789abcdef0', false],
    ['0123456789abcdef0123456789abcdeg', false],
    ['', false],
  ];
  for (const [id, ok] of cases) assert.equal(zh.validVisitor(id), ok, id);

  const crypto = { getRandomValues: (a) => { a.set([0, 1, 15, 16, 255, 128, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]); return a; } };
  assert.equal(zh.newVisitorId(crypto), '00010f10ff800a0b0c0d0e0f10111213');
  for (let i = 0; i < 20; i++) assert.ok(zh.validVisitor(zh.newVisitorId(undefined)));
});

test('visit id: "v", up to 8 random digits, 4 time digits', () => {
  for (let i = 0; i < 20; i++) {
    const before = Date.now().toString(36).slice(-4);
    const id = zh.newVisitId();
    const after = Date.now().toString(36).slice(-4);
    assert.match(id, /^v[0-9a-z]{1,8}[0-9a-z]{4}$/);
    assert.ok(id.endsWith(before) || id.endsWith(after), id);
  }
});

test('unread count takes the largest of 0, the service and the local count', () => {
  const cases = [[3, 1, 3], [0, 2, 2], ['5', 1, 1], [NaN, 0, 0], [-4, -1, 0], [undefined, 0, 0]];
  for (const [service, local, n] of cases) assert.equal(zh.unreadFrom(service, local), n, `${service}/${local}`);
});

test('notification body: the first 140 characters, never half a character', () => {
  assert.equal(zh.notifyBody('短'), '短');
  const long = '😀'.repeat(150);
  assert.equal(zh.notifyBody(long), '😀'.repeat(140));
  assert.equal(zh.notifyBody('a'.repeat(141)).length, 140);
});

test('size-limit and send-failure lines in both languages', () => {
  assert.equal(zh.tooLargeText('大.zip', false), '「大.zip」超过 8MB，未发送');
  assert.equal(en.tooLargeText('big.zip', true), '“big.zip” exceeds 8 MB and was not sent');
  assert.equal(zh.fileFailedText('a.pdf', '', false), '「a.pdf」发送失败：请重试');
  assert.equal(zh.fileFailedText('a.pdf', '太大', false), '「a.pdf」发送失败：太大');
  assert.equal(en.fileFailedText('a.pdf', '', true), '“a.pdf” failed to send: please try again');
  assert.equal(zh.UPLOAD_LIMIT, 8 * 1024 * 1024);
});

