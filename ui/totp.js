// Time-based one-time codes (RFC 6238 over RFC 4226), computed on the device.
const TOTP = (() => {
  "use strict";

  const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const ALGOS = Object.freeze({ SHA1: "SHA-1", SHA256: "SHA-256", SHA512: "SHA-512" });
  const DEFAULTS = Object.freeze({ digits: 6, period: 30, algorithm: "SHA1" });

  function normalizeSecret(text) {
    return String(text === null || text === undefined ? "" : text).toUpperCase().replace(/[\s-]/g, "").replace(/=+$/, "");
  }

  // Bytes of a base32 secret, or null when it is empty or has a character outside the alphabet.
  function decodeBase32(text) {
    const s = normalizeSecret(text);
    if (s === "") return null;
    const out = [];
    let acc = 0;
    let bits = 0;
    for (const ch of s) {
      const v = ALPHABET.indexOf(ch);
      if (v < 0) return null;
      acc = ((acc << 5) | v) & 0xffff;
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        out.push((acc >> bits) & 0xff);
      }
    }
    return new Uint8Array(out);
  }

  function intParam(params, name, fallback) {
    const raw = params.get(name);
    if (raw === null) return fallback;
    const n = parseInt(raw, 10);
    return Number.isNaN(n) || n === 0 ? fallback : n;
  }

  function parse(text) {
    if (text === null || text === undefined || text === "") return null;
    const trimmed = String(text).trim();
    const conf = { secret: trimmed, digits: DEFAULTS.digits, period: DEFAULTS.period, algorithm: DEFAULTS.algorithm, issuer: "", label: "" };
    if (/^otpauth:\/\//i.test(trimmed)) {
      let url;
      try {
        url = new URL(trimmed);
      } catch (_) {
        return null;
      }
      if (url.hostname.toLowerCase() !== "totp") return null;
      const q = url.searchParams;
      conf.secret = q.get("secret") || "";
      conf.digits = intParam(q, "digits", DEFAULTS.digits);
      conf.period = intParam(q, "period", DEFAULTS.period);
      if (q.get("algorithm") !== null) conf.algorithm = q.get("algorithm").toUpperCase().replace("-", "");
      conf.issuer = q.get("issuer") || "";
      try {
        conf.label = decodeURIComponent(url.pathname.replace(/^\//, ""));
      } catch (_) {
        conf.label = url.pathname.replace(/^\//, "");
      }
    }
    conf.secret = normalizeSecret(conf.secret);
    if (!Object.prototype.hasOwnProperty.call(ALGOS, conf.algorithm)) conf.algorithm = DEFAULTS.algorithm;
    if (!(conf.digits >= 6 && conf.digits <= 8)) conf.digits = DEFAULTS.digits;
    if (!(conf.period >= 5 && conf.period <= 120)) conf.period = DEFAULTS.period;
    if (!decodeBase32(conf.secret)) return null;
    return conf;
  }

  function isValid(text) {
    return parse(text) !== null;
  }

  async function code(conf, timeMs) {
    const key = decodeBase32(conf.secret);
    if (!key) throw new Error("Invalid TOTP secret");
    const t = timeMs === undefined ? Date.now() : timeMs;
    const counter = Math.floor(t / 1000 / conf.period);
    const msg = new Uint8Array(8);
    new DataView(msg.buffer).setBigUint64(0, BigInt(counter));
    const subtle = globalThis.crypto.subtle;
    const hmacKey = await subtle.importKey("raw", key, { name: "HMAC", hash: ALGOS[conf.algorithm] || ALGOS.SHA1 }, false, ["sign"]);
    const mac = new Uint8Array(await subtle.sign("HMAC", hmacKey, msg));
    const offset = mac[mac.length - 1] & 0x0f;
    const bin = ((mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
    return String(bin % 10 ** conf.digits).padStart(conf.digits, "0");
  }

  function remaining(conf, timeMs) {
    const t = (timeMs === undefined ? Date.now() : timeMs) / 1000;
    return Math.ceil(conf.period - (t % conf.period));
  }

  return Object.freeze({ ALGOS, normalizeSecret, parse, isValid, code, remaining });
})();
