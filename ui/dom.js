// Element and markup helpers: the page's only way to build elements and the
// only writer of innerHTML. Dynamic text goes to text nodes and attributes;
// parsed markup comes from fixed source strings or html`` templates.
const DOM = (() => {
  "use strict";

  // Private, so no parsed JSON or decrypted entry can carry the mark.
  const MARK = Symbol("corvane.trustedMarkup");
  const SCRIPT_URL = /^\/(?!\/)[A-Za-z0-9_/.-]+\.js$/;
  const SVG_NS = "http://www.w3.org/2000/svg";

  function markup(value) {
    return Object.freeze({ [MARK]: true, value, toString: () => value });
  }

  function isMarkup(v) {
    return v !== null && typeof v === "object" && v[MARK] === true;
  }

  function checkScriptUrl(path) {
    const s = String(path);
    // A second leading slash would make a protocol-relative, cross-origin address.
    if (!SCRIPT_URL.test(s)) throw new TypeError("Blocked script URL: " + s);
    return s;
  }

  let policy = null;
  try {
    if (globalThis.trustedTypes && typeof globalThis.trustedTypes.createPolicy === "function") {
      policy = globalThis.trustedTypes.createPolicy("corvane-dom", {
        // Only trusted markup values reach the sink, so the string passes as it is.
        createHTML: (s) => s,
        createScriptURL: checkScriptUrl,
      });
    }
  } catch (_) {
    policy = null;
  }

  const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

  function esc(s) {
    if (s === null || s === undefined) return "";
    return String(s).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  function render(v) {
    if (Array.isArray(v)) return v.map(render).join("");
    if (isMarkup(v)) return v.value;
    return esc(v);
  }

  function html(strings, ...values) {
    let out = strings[0];
    for (let i = 0; i < values.length; i++) out += render(values[i]) + strings[i + 1];
    return markup(out);
  }

  function trustedConstant(str) {
    if (typeof str !== "string") throw new TypeError("trustedConstant expects a literal string");
    return markup(str);
  }

  function sanitizedMarkup(str, reason) {
    if (typeof str !== "string") throw new TypeError("sanitizedMarkup expects a string");
    if (!reason) throw new TypeError("sanitizedMarkup requires a reason naming the sanitizer");
    return markup(str);
  }

  function setHTML(el, m) {
    if (!el) return null;
    if (!isMarkup(m)) {
      throw new TypeError("setHTML requires markup from html`` \u2014 raw strings are not allowed (P0-1)");
    }
    el.innerHTML = policy ? policy.createHTML(m.value) : m.value;
    return el;
  }

  function clear(el) {
    if (!el) return null;
    while (el.firstChild) el.removeChild(el.firstChild);
    return el;
  }

  function setText(el, text) {
    if (!el) return null;
    el.textContent = text === null || text === undefined ? "" : String(text);
    return el;
  }

  function isNode(v) {
    return typeof Node !== "undefined" && v instanceof Node;
  }

  function append(parent, ...children) {
    if (!parent) return null;
    const add = (c) => {
      if (c === null || c === undefined || c === false) return;
      if (Array.isArray(c)) c.forEach(add);
      else if (isNode(c)) parent.appendChild(c);
      else parent.appendChild(document.createTextNode(String(c)));
    };
    add(children);
    return parent;
  }

  function applyProp(el, key, value) {
    if (value === null || value === undefined || value === false) return;
    switch (key) {
      case "text": el.textContent = String(value); break;
      case "class": el.className = String(value); break;
      case "dataset":
        for (const [k, v] of Object.entries(value)) el.dataset[k] = String(v);
        break;
      case "on":
        for (const [name, handler] of Object.entries(value)) el.addEventListener(name, handler);
        break;
      case "value": el.value = value; break;
      case "disabled": case "checked": el[key] = Boolean(value); break;
      // Through the style object: a style attribute would need an inline-style allowance.
      case "style": el.style.cssText = String(value); break;
      default: el.setAttribute(key, String(value));
    }
  }

  function elem(tag, props, ...children) {
    const el = document.createElement(tag);
    if (props) for (const key of Object.keys(props)) applyProp(el, key, props[key]);
    append(el, children);
    return el;
  }

  function safeUrl(u) {
    const s = (u === null || u === undefined ? "" : String(u)).trim();
    if (/^\/(?![/\\])/.test(s) || /^[#?]/.test(s) || /^https?:\/\//i.test(s) || /^mailto:/i.test(s)) return s;
    return "#";
  }

  function scriptUrl(path) {
    const s = checkScriptUrl(path);
    return policy ? policy.createScriptURL(s) : s;
  }

  function busy(label, tag) {
    const ico = elem("span", { class: "cvl-ico", "aria-hidden": "true" }, elem("span", { class: "cvl-spin" }));
    const row = elem("div", { class: "cvl-row" }, ico, elem("span", { class: "cvl-title", text: label }));
    const track = elem("div", { class: "cvl-track is-indet", "aria-hidden": "true" }, elem("i"));
    return elem(tag || "div", { class: "cvl-busy", role: "status" }, row, track);
  }

  // 24x24, stroked outlines only.
  const ICONS = Object.freeze({
    clip: ["M20 11.5l-8.2 8.2a5 5 0 0 1-7.1-7.1l8.6-8.6a3.4 3.4 0 0 1 4.8 4.8l-8.5 8.5a1.7 1.7 0 0 1-2.4-2.4l7.8-7.8"],
    alert: ["M12 3.5L2.5 20h19z", "M12 10v4.5", "M12 17.2v.1"],
    check: ["M4.5 12.5l5 5L19.5 7"],
    checkCircle: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", "M8 12.3l2.8 2.8L16.2 9.5"],
    x: ["M6 6l12 12", "M18 6L6 18"],
    star: ["M12 3l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 16.8l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z"],
    key: ["M7.5 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z", "M11.5 12H21", "M17.5 12v3.5", "M20.5 12v2.5"],
    lock: ["M5.5 11h13v9.5h-13z", "M8 11V8a4 4 0 0 1 8 0v3", "M12 15v2"],
    pin: ["M12 21s-6.5-6.2-6.5-11a6.5 6.5 0 0 1 13 0c0 4.8-6.5 11-6.5 11z", "M12 7.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z"],
    timer: ["M12 6a7.5 7.5 0 1 0 0 15a7.5 7.5 0 1 0 0-15z", "M12 13.5V10", "M10 2.5h4", "M12 2.5V6", "M18.5 6.5l1.5-1.5"],
    target: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", "M12 7.5a4.5 4.5 0 1 0 0 9a4.5 4.5 0 1 0 0-9z", "M12 11.2a.8.8 0 1 0 0 1.6a.8.8 0 1 0 0-1.6z"],
    mission: ["M4 20L14.5 9.5", "M13 4.5l3-1.5 5 5-1.5 3-3-.5-3.5-3z", "M20 20L9.5 9.5", "M4 4l2.5-1 3.5 3.5-1 2.5-2.5 1L3 6.5z"],
    lifebuoy: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", "M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z", "M5.6 5.6l3.6 3.6", "M14.8 14.8l3.6 3.6", "M18.4 5.6l-3.6 3.6", "M9.2 14.8l-3.6 3.6"],
    search: ["M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z", "M15.3 15.3L20.5 20.5"],
    mail: ["M3.5 6h17v12h-17z", "M3.5 6.5l8.5 6.5 8.5-6.5"],
    shield: ["M12 3l7.5 3v5.5c0 4.5-3.2 8.2-7.5 9.5-4.3-1.3-7.5-5-7.5-9.5V6z", "M8.7 12.2l2.3 2.3 4.3-4.5"],
    hourglass: ["M6.5 3h11", "M6.5 21h11", "M7.5 3c0 5 4.5 6 4.5 9s-4.5 4-4.5 9", "M16.5 3c0 5-4.5 6-4.5 9s4.5 4 4.5 9"],
    inbox: ["M3.5 13.5L6 5h12l2.5 8.5V19h-17z", "M3.5 13.5h5l1.5 2.5h4l1.5-2.5h5"],
    send: ["M21 3L10.5 13.5", "M21 3l-6.5 18-4-7.5-7.5-4z"],
    authenticator: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", "M12 7v5l3.5 2"],
    square: ["M5 5h14v14H5z"],
    circle: ["M12 4a8 8 0 1 0 0 16a8 8 0 1 0 0-16z"],
  });

  function icon(name, opts) {
    const o = opts || {};
    const size = String(o.size === undefined || o.size === null ? 16 : o.size);
    const svg = document.createElementNS(SVG_NS, "svg");
    const attrs = {
      viewBox: "0 0 24 24", width: size, height: size, fill: "none", stroke: "currentColor",
      "stroke-width": "1.9", "stroke-linecap": "round", "stroke-linejoin": "round",
      class: o.cls ? "cv-ico " + o.cls : "cv-ico",
    };
    for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
    if (o.label) {
      svg.setAttribute("role", "img");
      svg.setAttribute("aria-label", String(o.label));
    } else {
      svg.setAttribute("aria-hidden", "true");
    }
    const paths = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : ICONS.circle;
    for (const d of paths) {
      const p = document.createElementNS(SVG_NS, "path");
      p.setAttribute("d", d);
      svg.appendChild(p);
    }
    return svg;
  }

  function withIcon(name, text, opts) {
    const frag = document.createDocumentFragment();
    frag.appendChild(icon(name, opts));
    frag.appendChild(document.createTextNode(" " + (text === null || text === undefined ? "" : String(text))));
    return frag;
  }

  return Object.freeze({
    esc, html, setHTML, trustedConstant, sanitizedMarkup, clear, setText, elem, append,
    safeUrl, scriptUrl, isMarkup, busy, icon, withIcon, ICONS,
  });
})();
