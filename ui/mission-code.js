// Mission codes: the 12-symbol key by which a holder finds a mission, and the time-left text
// shown beside it. Shared by the vault page and the service's mission page.
const MissionCode = (() => {
  "use strict";

  // Crockford base32: no I, L, O or U, so a code read aloud or typed by hand survives.
  const ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const LENGTH = 12;
  const GROUP = 4;
  const HASH_PREFIX = "corvane|mission|v1|";

  function normalize(text) {
    return String(text === null || text === undefined ? "" : text)
      .toUpperCase()
      .replace(/[\s-]/g, "")
      .replace(/O/g, "0")
      .replace(/[IL]/g, "1")
      .replace(/U/g, "V");
  }

  function isValid(text) {
    const n = normalize(text);
    return n.length === LENGTH && Array.from(n).every((c) => ALPHABET.includes(c));
  }

  function format(text) {
    const n = normalize(text).slice(0, LENGTH);
    const groups = [];
    for (let i = 0; i < n.length; i += GROUP) groups.push(n.slice(i, i + GROUP));
    return groups.join("-");
  }

  function generate() {
    const bytes = globalThis.crypto.getRandomValues(new Uint8Array(LENGTH));
    // 256 is a multiple of 32, so the low five bits of a random byte are uniform.
    let code = "";
    for (const b of bytes) code += ALPHABET[b & 31];
    return format(code);
  }

  async function hash(text) {
    const data = new TextEncoder().encode(HASH_PREFIX + normalize(text));
    const digest = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", data));
    return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // Time left, from milliseconds; never less than a minute, so a mission about to end still reads as open.
  function fmtLeft(ms) {
    const m = Math.max(1, Math.round(Number(ms) / 60000) || 0);
    const d = Math.floor(m / 1440);
    const h = Math.floor((m % 1440) / 60);
    if (d > 0) return cvF("mission.left.dh", "{d}d {h}h", { d, h });
    if (h > 0) return cvF("mission.left.hm", "{h}h {m}m", { h, m: m % 60 });
    return cvF("mission.left.m", "{m}m", { m });
  }

  return Object.freeze({ ALPHABET, LENGTH, generate, normalize, isValid, format, hash, fmtLeft });
})();
