// Signing locks an experiment; what comes later goes into addenda; a witness
// countersigns. The host's side (keys, canonical form, checks) is the core
// tests' (tests/core/sign); the real program's, tests/e2e/signatures.test.mjs.
import { test, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import { El, installDom, installLocalStorage } from '../support/mini_dom.mjs';

const dom = installDom(['modalRoot', 'modalTitle', 'modalBody', 'modalFoot', 'toastWrap', 'storageLine', 'recordLine']);
installLocalStorage();
const { openSignDialog, openAddendum, exportSignatureBundle } = await import('../../../web/app/src/editor/sign_dialog.js');
const { saveRecord, restoreVersion, removeFileRecord } = await import('../../../web/app/src/editor/edits.js');
const { closeModal } = await import('../../../web/app/src/ui/dialogs.js');
const { T } = await import('../../../web/app/src/platform/host.js');
const { failure, KINDS } = await import('../../../web/app/src/platform/failure.js');
const { signatureItems, isSigned } = await import('../../../web/app/src/model/signatures.js');
const { setTsaSettings, stampPending } = await import('../../../web/app/src/editor/timestamps.js');
const { recordState } = await import('../../../web/app/src/model/versions.js');
const model = await import('../../../web/app/src/model/model.js');
const { doc, project, exp, file } = await import('../support/workspace.mjs');

after(() => { delete globalThis.window; delete globalThis.document; });

// The dialog's controls the code looks up, as stand-ins that keep their values.
const parts = {};
for (const id of ['modalBody', 'modalFoot']) dom.byId(id).querySelector = (sel) => (parts[`${id} ${sel}`] ||= new El());
const control = (sel) => parts[`modalBody ${sel}`] || parts[`modalFoot ${sel}`];
const type = (name, value) => { (parts[`modalBody [name="${name}"]`] ||= new El()).value = value; };
const until = async (cond) => { for (let i = 0; i < 200 && !cond(); i += 1) await new Promise((r) => setTimeout(r, 1)); };

let calls;
let answers;
let journal;
let e;
beforeEach(() => {
  closeModal();
  for (const key of Object.keys(parts)) delete parts[key];
  dom.byId('toastWrap').children = [];
  calls = [];
  journal = [];
  model.onAudit((entry) => journal.push(entry));
  e = exp('Blot', '2027-01-03', {
    body: '<p>bands</p>', fields: [['抗体', 'GAPDH']],
    files: [file('P-1_WB_20270103_001.png', 10, { path: '/lab/P-1/WB/20270103/P-1_WB_20270103_001.png' })],
    versions: [{ id: 'v1', ts: 1, rec: { title: 'Old', body: '', notes: '', date: '2027-01-02' } }],
  });
  model.setState(doc([project('Proj', 'P-1', [e])]));
  model.setArchiveRoot('/lab');
  T.on = true;
  answers = {
    signing_identity: null,
    sign_experiment: (args) => ({
      signature: { by: args.name || 'Wang', keyId: args.role === 'author' ? '0123456789abcdef' : 'fedcba9876543210', role: args.role,
        at: '2027-01-03T10:00:00Z', digest: 'd'.repeat(64), sig: 's', parts: { body: 'x' } },
      files: [{ path: e.files[0].path, sha256: 'a'.repeat(64) }],
    }),
  };
  dom.win.pellumHost = {
    invoke: (command, args) => {
      calls.push([command, structuredClone(args)]);
      const a = answers[command];
      try {
        return Promise.resolve(typeof a === 'function' ? a(args) : a ?? null);
      } catch (err) {
        return Promise.reject(err);
      }
    },
  };
});

async function sign(expId, typed, noteId) {
  await openSignDialog(expId, noteId);
  for (const [name, value] of Object.entries(typed)) type(name, value);
  control('[data-ok]').click();
}

test('the first signature makes the key under the typed name, signs the record as it stands and locks it', async () => {
  await sign(e.id, { name: 'Wang', passphrase: 'long enough', again: 'long enough' });
  await until(() => isSigned(e));
  const [, args] = calls.find(([c]) => c === 'sign_experiment');
  assert.equal(args.role, 'author');
  assert.equal(args.name, 'Wang');
  assert.equal(args.passphrase, 'long enough');
  assert.deepEqual(args.subject.record, recordState(e, 'experiment'));
  assert.deepEqual(args.subject.files, [{ name: e.files[0].name, path: e.files[0].path }]);
  assert.equal(control('[name="passphrase"]').value, '', 'the passphrase is not left in its field');
  assert.equal(e.files[0].sha256, 'a'.repeat(64), 'a file hashed for the signature keeps its digest');
  const entry = journal.find((j) => j.action === '签名');
  assert.equal(entry.experiment, e.id);
  assert.equal(entry.signature.digest, 'd'.repeat(64));
  assert.equal(entry.signature.covers, 'experiment');
  assert.equal(entry.signature.parts, undefined);

  // Locked: no edit, no restore, no file taken out; the record is as it was signed.
  const signedState = JSON.stringify(recordState(e, 'experiment'));
  assert.equal(saveRecord(e, { title: 'Changed', body: 'x', notes: '', date: e.date, fields: [] }).locked, true);
  assert.equal(restoreVersion(e, 'v1'), null);
  assert.equal(removeFileRecord(e.files[0].id), null);
  assert.equal(e.files.length, 1);
  assert.equal(JSON.stringify(recordState(e, 'experiment')), signedState);
  assert.equal(e.versions.length, 1);
});

test('typing mistakes and a wrong passphrase sign nothing', async () => {
  const cases = [
    [{ name: 'Wang', passphrase: 'short', again: 'short' }, '口令至少 8 个字符', false],
    [{ name: 'Wang', passphrase: 'long enough', again: 'long enouhg' }, '两次输入的口令不一样', false],
    [{ name: ' ', passphrase: 'long enough', again: 'long enough' }, '请填写签名人姓名', false],
    [{ name: 'Wang', passphrase: 'long enough', again: 'long enough' }, '口令不对，没有签名', true],
  ];
  answers.sign_experiment = () => { throw failure(KINDS.denied, '口令不对：签名密钥没有打开'); };
  for (const [typed, said, asked] of cases) {
    calls = [];
    await sign(e.id, typed);
    await until(() => control('[data-sig-err]').textContent);
    assert.equal(control('[data-sig-err]').textContent, said);
    assert.equal(calls.some(([c]) => c === 'sign_experiment'), asked, said);
    assert.equal(isSigned(e), false);
    assert.equal(journal.length, 0);
    closeModal();
  }
});

test('a witness countersigns with another key; a key that signed is not asked again', async () => {
  await sign(e.id, { name: 'Wang', passphrase: 'long enough', again: 'long enough' });
  await until(() => isSigned(e));
  closeModal();
  answers.signing_identity = { keyId: 'fedcba9876543210', name: 'Li' };
  await sign(e.id, { passphrase: 'witness pass' });
  await until(() => e.signatures.length === 2);
  const [, args] = calls.filter(([c]) => c === 'sign_experiment')[1];
  assert.equal(args.role, 'witness');
  assert.equal(args.name, undefined, 'an existing key is not made again');
  assert.deepEqual(e.signatures.map((s) => s.role), ['author', 'witness']);
  closeModal();

  calls = [];
  await openSignDialog(e.id);
  assert.equal(dom.byId('modalRoot').hidden, true);
  assert.deepEqual(dom.notices().at(-1), 'warn:你已经签过这条记录');
  assert.equal(calls.some(([c]) => c === 'sign_experiment'), false);
});

test('an addendum is added to a signed record without changing it, and is signed on its own', async () => {
  await sign(e.id, { name: 'Wang', passphrase: 'long enough', again: 'long enough' });
  await until(() => isSigned(e));
  closeModal();
  const signedState = JSON.stringify(recordState(e, 'experiment'));
  openAddendum(e.id);
  type('addendum', 'Band at 37 kDa confirmed');
  control('[data-ok]').click();
  assert.equal(e.addenda.length, 1);
  assert.equal(e.addenda[0].text, 'Band at 37 kDa confirmed');
  assert.equal(JSON.stringify(recordState(e, 'experiment')), signedState, 'the signed record is as it was');
  assert.equal(journal.at(-1).action, '补记');

  answers.signing_identity = { keyId: 'aaaaaaaaaaaaaaaa', name: 'Wang' };
  await sign(e.id, { passphrase: 'long enough' }, e.addenda[0].id);
  await until(() => e.addenda[0].signatures.length === 1);
  const [, args] = calls.filter(([c]) => c === 'sign_experiment').at(-1);
  assert.equal(args.subject.template, 'addendum');
  assert.equal(args.subject.record.text, 'Band at 37 kDa confirmed');
  assert.equal(e.signatures.length, 1, 'the addendum\'s signature is its own');
  assert.equal(journal.at(-1).signature.covers, `addendum:${e.addenda[0].id}`);

  // Verify is asked about both, with each as it stands now.
  e.body = '<p>bands edited behind the lock</p>';
  const items = signatureItems(model.state.projects);
  assert.deepEqual(items.map((i) => i.experiment), [e.id, `${e.id}/${e.addenda[0].id}`]);
  assert.equal(items[0].subject.record.body, '<p>bands edited behind the lock</p>');
});

test('with an authority set, a signature waits for its stamp until the authority answers', async () => {
  setTsaSettings({ url: 'http://tsa.example/', trustFile: '/lab/tsa-ca.pem' });
  try {
    answers.timestamp_signature = () => { throw failure(KINDS.unavailable, '无法连接时间戳服务：refused'); };
    await sign(e.id, { name: 'Wang', passphrase: 'long enough', again: 'long enough' });
    await until(() => isSigned(e));
    await stampPending();
    assert.equal(e.signatures[0].tsa.state, 'pending');
    assert.match(e.signatures[0].tsa.error, /refused/);
    const asked = calls.filter(([c]) => c === 'timestamp_signature');
    assert.ok(asked.length >= 1);
    assert.equal(asked[0][1].trustFile, '/lab/tsa-ca.pem');
    assert.equal(asked[0][1].signature.sig, 's');

    answers.timestamp_signature = (args) => ({ url: args.url, token: 'dG9rZW4=', nonce: '01', time: '2027-01-03T10:00:05Z' });
    assert.equal(await stampPending(), 1);
    assert.deepEqual(e.signatures[0].tsa, { state: 'done', url: 'http://tsa.example/', token: 'dG9rZW4=', nonce: '01', time: '2027-01-03T10:00:05Z' });
    assert.equal(await stampPending(), 0, 'nothing left to ask');
  } finally {
    setTsaSettings(null);
  }
});

test('a signed experiment exports its signatures as a bundle into a picked folder, and a failure says why', async () => {
  await sign(e.id, { name: 'Wang', passphrase: 'long enough', again: 'long enough' });
  await until(() => isSigned(e));
  e.title = 'Blot / 1';
  answers.pick_folder = '/home/u/out';
  answers.signature_bundle = (args) => `${args.folder}/${args.name}`;
  const toasts = () => dom.byId('toastWrap').children.map((c) => /<span class="toast-msg">([^<]*)<\/span>/.exec(c.innerHTML)?.[1] ?? '');
  await exportSignatureBundle(e.id);
  const [, args] = calls.find(([c]) => c === 'signature_bundle');
  assert.deepEqual([args.root, args.folder, args.name], ['/lab', '/home/u/out', 'P-1_Blot - 1_签名包']);
  assert.deepEqual(args.subject.record, recordState(e, 'experiment'));
  assert.deepEqual(args.signatures, e.signatures);
  assert.equal('trustFile' in args, false);
  await until(() => toasts().some((t) => t.includes('签名包')));
  assert.ok(toasts().includes('已导出签名包到 /home/u/out/P-1_Blot - 1_签名包'), toasts().join('|'));

  answers.pick_folder = null;
  const before = calls.length;
  await exportSignatureBundle(e.id);
  assert.deepEqual(calls.slice(before).map(([c]) => c), ['pick_folder'], 'a cancelled folder writes nothing');

  answers.pick_folder = '/home/u/out';
  answers.signature_bundle = () => { throw failure(KINDS.exists, '签名包文件夹已存在：/home/u/out/x'); };
  await exportSignatureBundle(e.id);
  await until(() => toasts().some((t) => t.startsWith('导出签名包失败')));
  assert.ok(toasts().includes('导出签名包失败：签名包文件夹已存在：/home/u/out/x'), toasts().join('|'));
});
