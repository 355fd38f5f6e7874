// Failures with a kind. A host call that fails rejects with a value that
// carries the failure's kind beside its text (the bridge makes it from the
// host's reply {"ok":false,"error":text,"kind":kind}); the page decides by the
// kind (`failureKind(e) === 'cancelled'`) and shows the text, never the other
// way round: the text is for people and may change or be translated.
//
// The value is an Error whose message is the text and which turns into the
// text wherever it is made a string (`${e}`, String(e), 'x' + e), so a catch
// that shows a failure needs nothing more. A failure the page makes itself (no
// host, a refused argument) is made by `failure(kind, text)`, the same shape.

// The kinds, named as the host names them (core/base/failure.h).
export const KINDS = Object.freeze({
  failed: 'failed', // anything not named below
  cancelled: 'cancelled',
  conflict: 'conflict',
  notFound: 'not_found',
  noSpace: 'no_space',
  exists: 'exists',
  denied: 'denied',
  invalid: 'invalid',
  busy: 'busy',
  unavailable: 'unavailable',
});

export class Failure extends Error {
  constructor(kind, text) {
    super(String(text ?? ''));
    this.name = 'Failure';
    this.kind = typeof kind === 'string' && kind ? kind : KINDS.failed;
  }

  toString() {
    return this.message;
  }
}

export const failure = (kind, text) => new Failure(kind, text);

// The kind of whatever a call rejected with: a failure's own, `failed` for
// anything else (a plain text, an Error the page threw).
export function failureKind(error) {
  const kind = error !== null && typeof error === 'object' ? error.kind : undefined;
  return typeof kind === 'string' && kind ? kind : KINDS.failed;
}

// The text to show for whatever a call rejected with: a failure's (or any
// Error's) message, a plain text as it is, nothing for anything else.
export function failureText(error) {
  if (typeof error === 'string') return error;
  return typeof error?.message === 'string' ? error.message : '';
}
