#pragma once

namespace qm {

// Injected into the top frame before any page script runs. It is added by the web view, not
// loaded by the page, so the page's script-src policy does not apply to it. Arguments travel as
// JSON text (a reactive proxy posted directly never settles), and replies come back as a JSON
// envelope so the member order of results is kept and errors reject with the plain string.
//
// A long text argument (a stored record, a print job) travels after the call's JSON instead of
// inside it, so it is neither escaped here nor parsed back in the host: escaping a record of a few
// MiB cost more than carrying it. The call then names it under "text", and a NUL, which JSON text
// never holds, ends the JSON. Text with an unpaired surrogate has no UTF-8 form; it goes inside
// the JSON as before, where the host refuses it.
//
// A reply may likewise carry a long text value after a fixed envelope, {"ok":true,"text":true},
// and a NUL.
inline constexpr const char* kBridgeScript = R"JS(
(() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel) return;
  const LONG_TEXT = 8192;
  const TEXT_REPLY = '{"ok":true,"text":true}\u0000';
  const describe = (e) => (e && typeof e.message === 'string' ? e.message : String(e));
  const compose = (name, given) => {
    const cmd = String(name);
    const args = given === undefined || given === null ? {} : given;
    let key = null;
    if (typeof args === 'object' && !Array.isArray(args) && typeof args.toJSON !== 'function') {
      for (const k of Object.keys(args)) {
        const v = args[k];
        if (typeof v === 'string' && v.length >= LONG_TEXT && (key === null || v.length > args[key].length) &&
            typeof v.isWellFormed === 'function' && v.isWellFormed()) key = k;
      }
    }
    if (key === null) return JSON.stringify({ cmd, args });
    const rest = {};
    for (const k of Object.keys(args)) if (k !== key) rest[k] = args[k];
    return JSON.stringify({ cmd, args: rest, text: key }) + '\u0000' + args[key];
  };
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = compose(name, args);
    } catch (e) {
      reject(describe(e));
      return;
    }
    channel.postMessage(message).then((reply) => {
      if (typeof reply === 'string' && reply.startsWith(TEXT_REPLY)) {
        resolve(reply.slice(TEXT_REPLY.length));
        return;
      }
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
