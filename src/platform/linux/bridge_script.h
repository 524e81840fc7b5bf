#pragma once

namespace qm {

// Injected into the top frame before any page script runs. It is added by the web view, not
// loaded by the page, so the page's script-src policy does not apply to it. Arguments travel as
// JSON text (a reactive proxy posted directly never settles), and replies come back as a JSON
// envelope so the member order of results is kept and errors reject with the plain string.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel) return;
  const describe = (e) => (e && typeof e.message === 'string' ? e.message : String(e));
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      reject(describe(e));
      return;
    }
    channel.postMessage(message).then((reply) => {
      let envelope;
      try {
        envelope = JSON.parse(reply);
      } catch (e) {
        reject('The host sent an unreadable reply.');
        return;
      }
      if (envelope && envelope.ok === true) resolve(envelope.value);
      else reject(envelope ? envelope.error : 'The host sent an unreadable reply.');
    }, (e) => reject(describe(e)));
  });
  Object.defineProperty(window, '__QUILLMARCH_IPC__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace qm
