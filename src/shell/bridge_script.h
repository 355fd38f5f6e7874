// The script that places the host bridge object into every page of the main view.
#pragma once

namespace pellum {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.pellumHost) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellum;
  if (!channel) return;
  const subscribers = new Set();
  const host = {
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject('invalid args: ' + e);
      }
      return channel.postMessage(message).then((text) => {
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
