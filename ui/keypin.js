// Contact key pinning: the fingerprint of a contact's public key (SHA-256 of its SPKI bytes,
// shown as grouped hex and a six-word safety phrase) and the fingerprints the user confirmed out
// of band, kept on this device per pair of accounts. The service hands out the public keys, so a
// key that differs from the pin is what a substituted key looks like.
const KeyPin = (() => {
  "use strict";

  const STORE_KEY = "cv_contact_pins_v1";
  const WORD_BITS = 11;
  const PHRASE_WORDS = 6;
  const HEX_GROUP = 8;

  const UNVERIFIED = "unverified";
  const VERIFIED = "verified";
  const CHANGED = "changed";
  const STATE_LABEL = Object.freeze({
    [UNVERIFIED]: cvT("t.fbc0fa86", "Not verified"),
    [VERIFIED]: cvT("t.aed3b8c6", "Verified"),
    [CHANGED]: cvT("t.37d9a587", "Key changed — not verified"),
  });

  function toHex(bytes) {
    const digits = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("").toUpperCase();
    return (digits.match(new RegExp(".{1," + HEX_GROUP + "}", "g")) || []).join(" ");
  }

  // The bytes as a bit string, most significant bit first, cut into 11-bit word indexes.
  function toWords(bytes, count) {
    const n = count === undefined ? PHRASE_WORDS : count;
    if (!Number.isInteger(n) || n < 0 || n * WORD_BITS > bytes.length * 8) throw new Error("not enough bytes for " + n + " words");
    const words = [];
    let acc = 0;
    let bits = 0;
    let i = 0;
    while (words.length < n) {
      while (bits < WORD_BITS) {
        acc = ((acc << 8) | bytes[i++]) & 0xffffff;
        bits += 8;
      }
      bits -= WORD_BITS;
      words.push(WORDLIST[(acc >> bits) & 0x7ff]);
    }
    return words;
  }

  function decodeB64(text) {
    if (typeof text !== "string" || text === "") throw new Error("public key is missing");
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }

  async function fingerprint(pubKeyB64) {
    const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", decodeB64(pubKeyB64)));
    return { bytes, hex: toHex(bytes), words: toWords(bytes, PHRASE_WORDS) };
  }

  // Case never makes two pins: the same pair of addresses always finds the same one.
  function pairKey(ownEmail, contactEmail) {
    const own = String(ownEmail || "").toLowerCase();
    const contact = String(contactEmail || "").toLowerCase();
    return own && contact ? own + "|" + contact : null;
  }

  function readStore() {
    try {
      const parsed = JSON.parse(localStorage.getItem(STORE_KEY) || "{}");
      return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
    } catch (_) {
      return {};
    }
  }

  function getPin(ownEmail, contactEmail) {
    const key = pairKey(ownEmail, contactEmail);
    if (!key) return null;
    const pins = readStore();
    const pin = Object.prototype.hasOwnProperty.call(pins, key) ? pins[key] : null;
    return pin && typeof pin === "object" && typeof pin.fp === "string" ? { fp: pin.fp, verifiedAt: pin.verifiedAt } : null;
  }

  function writeStore(pins) {
    try {
      localStorage.setItem(STORE_KEY, JSON.stringify(pins));
      return true;
    } catch (_) {
      return false;
    }
  }

  function setPin(ownEmail, contactEmail, hex) {
    const key = pairKey(ownEmail, contactEmail);
    if (!key || typeof hex !== "string" || hex === "") return false;
    const pins = readStore();
    pins[key] = { fp: hex, verifiedAt: Date.now() };
    return writeStore(pins);
  }

  function clearPin(ownEmail, contactEmail) {
    const key = pairKey(ownEmail, contactEmail);
    if (!key) return false;
    const pins = readStore();
    if (!Object.prototype.hasOwnProperty.call(pins, key)) return true;
    delete pins[key];
    return writeStore(pins);
  }

  async function check(ownEmail, contactEmail, pubKeyB64) {
    const fp = await fingerprint(pubKeyB64);
    const pin = getPin(ownEmail, contactEmail);
    const state = !pin ? UNVERIFIED : pin.fp === fp.hex ? VERIFIED : CHANGED;
    return { state, fp, pin };
  }

  return Object.freeze({
    UNVERIFIED, VERIFIED, CHANGED, STATE_LABEL, STORE_KEY,
    fingerprint, toHex, toWords, check, getPin, setPin, clearPin,
  });
})();
