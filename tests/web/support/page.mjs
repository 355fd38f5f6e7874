// A stand-in for the few page surfaces the non-view modules touch: the notice
// area and the host bridge. Views find no regions and draw nothing.

export function installPage() {
  const notices = [];
  const toastWrap = {
    appendChild(el) { notices.push({ kind: el.className.includes('warn') ? 'warn' : 'info', html: el.innerHTML }); },
  };
  globalThis.document = {
    getElementById: (id) => (id === 'toastWrap' ? toastWrap : null),
    createElement: () => ({ className: '', innerHTML: '', setAttribute() {}, classList: { add() {} }, remove() {} }),
  };
  const calls = [];
  const host = { answer: null, invoke: (command, args) => { calls.push({ command, args }); return host.answer(command, args); } };
  globalThis.window = { pellumHost: host };
  const texts = () => notices.map((n) => `${n.kind}:${n.html.replace(/<[^>]+>/g, '')}`);
  return { notices, texts, calls, host };
}
