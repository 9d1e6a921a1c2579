// The small pages' one way to the shell: a command call over the script message handler the
// shell registers, and the text helpers over the page's translation table.

// Resolves with the command's JSON result; rejects with an Error carrying the shell's text.
export function call(cmd) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.corvane) return Promise.reject(new Error(cvT('bridge.missing', 'the desktop bridge is missing')));
  return Promise.resolve(handlers.corvane.postMessage({ cmd, args: {} })).catch((e) => {
    throw new Error(e && e.message ? e.message : String(e));
  });
}

// The page's own helper from i18n.js when the page loads it; English otherwise.
export function cvT(key, english) {
  const shared = typeof window !== 'undefined' && typeof window.cvT === 'function' ? window.cvT : null;
  const text = shared ? shared(key, english) : english;
  return typeof text === 'string' && text ? text : english;
}

export function cvF(key, english, values) {
  return cvT(key, english).replace(/\{(\w+)\}/g, (m, name) => (values && name in values ? String(values[name]) : m));
}

// Shell texts that are sentences stand as they are; short internal texts get the page's context.
export function failureText(err, context) {
  const text = (err && err.message) || String(err);
  return /\.$/.test(text) ? text : cvF('bridge.failure', '{context}: {text}', { context, text });
}

export function showStatus(element, text, kind) {
  element.textContent = text;
  element.className = kind ? 'status ' + kind : 'status';
}
