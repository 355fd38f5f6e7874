// The page with its local store and a scripted host, for the tests of what the
// store sends to the archive root and what a start takes up: a fake IndexedDB
// and settings store installed before any page module loads, the regions the
// record's notices and dialogs draw into, and a host answering from a table.
import { INDEX_KEY, assembleDocument } from '../../../web/app/src/store/doc_parts.js';
import { createFakeIDB } from './fake-idb.mjs';
import { installDom, installLocalStorage } from './mini_dom.mjs';

export const idb = createFakeIDB();
globalThis.indexedDB = idb.factory;

export const ROOT = '/lab/data';
const REGIONS = ['toastWrap', 'recordLine', 'btnHistory', 'storageLine', 'modalRoot', 'modalTitle', 'modalBody', 'modalFoot'];

// A fresh page surface and settings store; returns the surface (mini_dom's installDom).
export function installStorePage() {
  const dom = installDom(REGIONS);
  installLocalStorage();
  return dom;
}
installStorePage();

// Loaded once the stand-ins are in place.
export const { T } = await import('../../../web/app/src/platform/host.js');
export const model = await import('../../../web/app/src/model/model.js');
export const store = await import('../../../web/app/src/store/store.js');
export const copy = await import('../../../web/app/src/store/workspace_copy.js');

// Before each test: what the last one started is stored, and the page starts
// over with an empty store, no dialog, nothing sent and the root chosen.
export async function freshStorePage() {
  await store.flush();
  const dom = installStorePage();
  dom.byId('modalRoot').hidden = true;
  idb.stores.get('kv')?.clear();
  heldParts.clear();
  copy.forgetSentParts();
  copy.forgetWriterId();
  T.on = true;
  model.setArchiveRoot(ROOT);
  return dom;
}

// What the host keeps per root of the parts the page sent, as the host does:
// a whole send replaces them, a later one is laid over them; a save whose parts
// do not add up to the document is answered as incomplete.
const heldParts = new Map();

export function forgetHeldParts() {
  heldParts.clear();
}

function takeParts(args) {
  const { index, parts } = JSON.parse(args.parts);
  const prev = heldParts.get(args.root);
  const builds = args.after === 0 || (prev && prev.seq === args.after && prev.whole);
  const map = args.after === 0 || !prev ? new Map() : prev.map;
  map.set(INDEX_KEY, index);
  for (const [k, v] of Object.entries(parts)) map.set(k, v);
  let doc = null;
  try {
    doc = assembleDocument(map);
  } catch {
    doc = null;
  }
  heldParts.set(args.root, { seq: args.seq, map, whole: !!(builds && doc) });
  return builds && doc ? doc : null;
}

// A host whose answers come from a table of functions (a missing one fails the
// call); every call is recorded, as { command, args, sent, texts }. Texts sent
// beside the message become arguments, as on the host; the pieces of a large
// text wait for the save that names them. A save sent as parts with no answer
// of its own in the table is answered by the table's workspace_write with the
// document the parts add up to (as "doc").
export function scriptedHost(answers) {
  const calls = [];
  let staged = { id: '', pieces: [] };
  globalThis.window.pellumHost = {
    invoke(command, sent, texts) {
      const args = { ...sent, ...texts };
      calls.push({ command, args, sent, texts });
      if (command === 'workspace_stage_text') {
        answers.workspace_stage_text?.(args);
        if (staged.id !== args.id) staged = { id: args.id, pieces: [] };
        staged.pieces.push(args.text);
        return Promise.resolve(null);
      }
      if (command === 'workspace_write_parts' && (args.staged || args.pieces)) {
        const whole = staged.id === args.staged && staged.pieces.length === args.pieces;
        const pieces = staged.pieces;
        staged = { id: '', pieces: [] };
        if (!whole) return Promise.reject('写入记录失败：分段未全部送达');
        args.parts = pieces.join('') + args.parts;
      }
      if (command === 'workspace_write_parts' && !answers[command]) {
        const whole = takeParts(args);
        if (!whole) return Promise.resolve({ state: 'incomplete' });
        args.doc = JSON.stringify(whole);
        return answers.workspace_write ? answers.workspace_write(args) : Promise.reject('no answer for workspace_write');
      }
      const a = answers[command];
      return a ? a(args) : Promise.reject(`no answer for ${command}`);
    },
  };
  return calls;
}

export { until } from './until.mjs';
