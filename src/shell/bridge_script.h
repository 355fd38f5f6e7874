// The script that places the host bridge object into every page of the main view.
#pragma once

namespace pellum {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.pellumHost) return;
  const subscribers = new Set();
  // Each call is one POST to the host on the app's own scheme (bridge_request.h):
  // the body is the message, the response's body the reply.
  const post = (body, headers) => fetch('pellum://app/__host__', { method: 'POST', body, headers, cache: 'no-store' })
    .then((response) => response.text(), (e) => { throw 'bridge failure: ' + e; });
  const encoder = new TextEncoder();
  const host = {
    // `texts` (optional): large strings sent as they are beside the message,
    // each becoming the argument of its name, so they are not encoded twice.
    invoke(command, args, texts) {
      let message;
      try {
        message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject('invalid args: ' + e);
      }
      let sent;
      if (texts === undefined) {
        sent = post(message);
      } else {
        // One line with the byte sizes, then the message and each text as they are.
        const parts = [encoder.encode(message)];
        const sizes = [];
        for (const [name, text] of Object.entries(Object(texts))) {
          if (typeof text !== 'string') return Promise.reject('invalid args: `' + name + '` is not a text');
          const bytes = encoder.encode(text);
          parts.push(bytes);
          sizes.push([name, bytes.length]);
        }
        parts.unshift(encoder.encode(JSON.stringify({ message: parts[0].length, texts: sizes }) + '\n'));
        const body = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
        let at = 0;
        for (const part of parts) {
          body.set(part, at);
          at += part.length;
        }
        sent = post(body, { 'Content-Type': 'application/x-pellum-parts' });
      }
      return sent.then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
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
