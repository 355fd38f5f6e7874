// Who makes a change: the system user's name, the computer and this
// installation's id, written into every version of a record. The host is
// asked once at start (os_user); the installation's id is the writer id the
// host keeps for this installation (workspace_copy.js settleWriterId). Until
// the host has answered, and in a page without a host, the name and the
// computer are empty and the page's own writer id stands for the installation.

import { T } from '../platform/host.js';
import { settleWriterId, writerId } from './workspace_copy.js';

let user = { name: '', host: '' };
let installation = '';
let asked = null;

const text = (v, max = 200) => (typeof v === 'string' ? v.slice(0, max) : '');

export function learnAuthor() {
  if (asked) return asked;
  const name = T.on
    ? T.invoke('os_user').then((u) => {
      user = { name: text(u?.name) || text(u?.login), host: text(u?.host) };
    }, () => {})
    : Promise.resolve();
  const inst = settleWriterId().then((id) => {
    installation = text(id, 64);
  }, () => {});
  asked = Promise.all([name, inst]).then(() => author());
  return asked;
}

// { name, host, inst }, with only what is known.
export function author() {
  const out = {};
  if (user.name) out.name = user.name;
  if (user.host) out.host = user.host;
  const inst = installation || writerId();
  if (inst) out.inst = inst;
  return out;
}

// For tests: who the next changes are made by.
export function setAuthor(next) {
  user = { name: text(next?.name), host: text(next?.host) };
  installation = text(next?.inst, 64);
}
