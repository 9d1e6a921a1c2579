// Contact key pinning: the fingerprint of a contact's public keys (the encryption key others wrap
// keys to and the signing key that signs what the contact hands out; shown as grouped hex and a
// six-word safety phrase) and the fingerprints the user confirmed out of band, kept on this device
// per pair of accounts. The service hands out the public keys, so a key that differs from the pin
// is what a substituted key looks like. Uses Crypto at call time.
const KeyPin = (() => {
  "use strict";

  const STORE_KEY = "cv_contact_pins_v1";
  const WORD_BITS = 11;
  const PHRASE_WORDS = 6;
  const HEX_GROUP = 8;

  const UNVERIFIED = "unverified";
  const VERIFIED = "verified";
  const CHANGED = "changed";
  // Pinned when fingerprints covered the encryption key alone: the same key, confirmed again once.
  const REVERIFY = "reverify";
  // No signing key yet: nothing it hands out could be checked, so it cannot be verified.
  const UNVERIFIABLE = "unverifiable";
  const STATE_LABEL = Object.freeze({
    [UNVERIFIED]: cvT("t.fbc0fa86", "Not verified"),
    [VERIFIED]: cvT("t.aed3b8c6", "Verified"),
    [CHANGED]: cvT("t.37d9a587", "Key changed — not verified"),
    [REVERIFY]: cvT("kp.reverify", "Verify again"),
    [UNVERIFIABLE]: cvT("kp.unverifiable", "No signing key yet — cannot verify"),
  });
  const FINGERPRINT_LABEL = "corvane|contact-fingerprint|v2";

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

  async function digestOf(data) {
    const bytes = new Uint8Array(await crypto.subtle.digest("SHA-256", data));
    return { bytes, hex: toHex(bytes), words: toWords(bytes, PHRASE_WORDS) };
  }

  // Both public keys: a contact's hand-outs verify only against the signing key the user confirmed.
  async function fingerprint(pubKeyB64, signPubB64) {
    if (typeof signPubB64 !== "string" || signPubB64 === "") throw new Error("signing key is missing");
    return digestOf(Crypto.joinFields([FINGERPRINT_LABEL, decodeB64(pubKeyB64), decodeB64(signPubB64)]));
  }

  // The fingerprint pins held before it covered the signing key: the SHA-256 of the SPKI bytes.
  function encryptionKeyFingerprint(pubKeyB64) {
    return digestOf(decodeB64(pubKeyB64));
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

  // A pin of the encryption key alone is never taken for the new fingerprint: the signing key it
  // does not cover could be the service's.
  async function check(ownEmail, contactEmail, pubKeyB64, signPubB64) {
    const pin = getPin(ownEmail, contactEmail);
    if (typeof signPubB64 !== "string" || signPubB64 === "") {
      decodeB64(pubKeyB64);
      return { state: UNVERIFIABLE, fp: null, pin };
    }
    const fp = await fingerprint(pubKeyB64, signPubB64);
    let state = UNVERIFIED;
    if (pin && pin.fp === fp.hex) state = VERIFIED;
    else if (pin) state = pin.fp === (await encryptionKeyFingerprint(pubKeyB64)).hex ? REVERIFY : CHANGED;
    return { state, fp, pin };
  }

  return Object.freeze({
    UNVERIFIED, VERIFIED, CHANGED, REVERIFY, UNVERIFIABLE, STATE_LABEL, STORE_KEY,
    fingerprint, encryptionKeyFingerprint, toHex, toWords, check, getPin, setPin, clearPin,
  });
})();
