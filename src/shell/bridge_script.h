// The script that places the host bridge object into every page of the main view.
#pragma once

namespace pellum {

// Installs one frozen `window.pellumHost` for page code to reach the host, and does nothing when
// the object is already there or the page has no message channel. `invoke` turns command and
// arguments into JSON, so `invoke('x')` posts `{"command":"x","args":{}}`; with `texts` it posts
// an object holding that JSON and the strings. The reply is JSON text too: `ok` resolves to its
// value, otherwise the promise rejects with a `failure`. Bad arguments also reject rather than
// throw, so callers handle one kind of error. `emitDragDrop` walks a copy of the subscribers, so a
// handler may unsubscribe while running, and one that throws is logged without stopping the rest.
inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.pellumHost) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellum;
  if (!channel) return;
  const subscribers = new Set();
  // A failed call rejects with an Error that carries the failure's kind beside
  // its text and turns into the text as a string (web/app/src/platform/failure.js).
  const failure = (kind, text) => {
    const error = new Error(String(text));
    error.name = 'Failure';
    error.kind = typeof kind === 'string' && kind ? kind : 'failed';
    error.toString = () => error.message;
    return error;
  };
  const host = {
    // `texts` (optional): large strings sent as they are beside the message,
    // each becoming the argument of its name, so they are not encoded twice.
    invoke(command, args, texts) {
      let message;
      try {
        message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(failure('invalid', 'invalid args: ' + e));
      }
      let posted = message;
      if (texts !== undefined) {
        const own = {};
        for (const [name, text] of Object.entries(Object(texts))) {
          if (typeof text !== 'string') return Promise.reject(failure('invalid', 'invalid args: `' + name + '` is not a text'));
          own[name] = text;
        }
        posted = { message, texts: own };
      }
      return channel.postMessage(posted).then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw failure(reply.kind, reply.error);
      });
    },
    convertFileSrc(path) {
      return 'pellum://app/__file__/' + encodeURIComponent(String(path));
    },
    onDragDrop(handler) {
      subscribers.add(handler);
      return () => subscribers.delete(handler);
    },
    emitDragDrop(event) {
      for (const handler of [...subscribers]) {
        try { handler(event); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, 'pellumHost', { value: Object.freeze(host), writable: false, configurable: false });
})();)JS";

}  // namespace pellum
