// Recovery key: 32 random bytes shown once as a 56-character Crockford Base32 code with a
// checksum, and the key material the service keeps for it (salt, verifier, wrapped vault key).
const Recovery = (() => {
  "use strict";

  const KEY_BYTES = 32;
  const DATA_CHARS = 52;
  const SUM_CHARS = 4;
  const GROUP = 4;
  const SALT_BYTES = 16;
  const ALPHA = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

  // Most significant bit first; a final partial group is padded with zero bits.
  function encode(bytes, chars) {
    let out = "";
    let acc = 0;
    let bits = 0;
    for (const b of bytes) {
      acc = ((acc << 8) | b) & 0xfff;
      bits += 8;
      while (bits >= 5) {
        bits -= 5;
        out += ALPHA[(acc >> bits) & 31];
      }
    }
    if (bits > 0) out += ALPHA[(acc << (5 - bits)) & 31];
    return out.slice(0, chars);
  }

  // Null when a character is outside the alphabet; bits beyond the last whole byte are ignored.
  function decode(text, bytes) {
    const out = new Uint8Array(bytes);
    let acc = 0;
    let bits = 0;
    let n = 0;
    for (const ch of text) {
      const v = ALPHA.indexOf(ch);
      if (v < 0) return null;
      acc = ((acc << 5) | v) & 0xfff;
      bits += 5;
      if (bits >= 8 && n < bytes) {
        bits -= 8;
        out[n++] = (acc >> bits) & 0xff;
      }
    }
    return out;
  }

  function normalize(text) {
    return String(text === null || text === undefined ? "" : text).toUpperCase()
      .replace(/[IL]/g, "1").replace(/O/g, "0").replace(/[^0-9A-Z]/g, "");
  }

  function group(text) {
    const s = String(text);
    const parts = [];
    for (let i = 0; i < s.length; i += GROUP) parts.push(s.slice(i, i + GROUP));
    return parts.join("-");
  }

  async function checksum(keyBytes) {
    const digest = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", keyBytes));
    return encode(digest, SUM_CHARS);
  }

  async function parse(text) {
    const s = normalize(text);
    if (s.length !== DATA_CHARS + SUM_CHARS) {
      throw new Error(cvT("recovery.err.length", "That recovery key is the wrong length. It is 56 characters."));
    }
    const keyBytes = decode(s.slice(0, DATA_CHARS), KEY_BYTES);
    if (!keyBytes) throw new Error(cvT("recovery.err.chars", "That recovery key contains characters it should not."));
    if ((await checksum(keyBytes)) !== s.slice(DATA_CHARS)) {
      keyBytes.fill(0);
      throw new Error(cvT("recovery.err.mistyped", "That recovery key looks mistyped — please check it and try again."));
    }
    return keyBytes;
  }

  async function codeOf(keyBytes) {
    return group(encode(keyBytes, DATA_CHARS) + (await checksum(keyBytes)));
  }

  async function generate() {
    const keyBytes = Crypto.randomBytes(KEY_BYTES);
    return { keyBytes, code: await codeOf(keyBytes) };
  }

  // `keyGen` is the generation of the key being wrapped: the service refuses a key another device
  // has since rotated, which would otherwise be stamped as current.
  async function buildSetupPayload(rawVaultKey, keyGen) {
    if (!ArrayBuffer.isView(rawVaultKey) || rawVaultKey.BYTES_PER_ELEMENT !== 1 || rawVaultKey.length !== KEY_BYTES) {
      throw new Error(cvT("recovery.err.locked", "Unlock your vault first."));
    }
    if (!Number.isSafeInteger(keyGen) || keyGen < 0) {
      throw new Error(cvF("recovery.err.incomplete", "Recovery payload is incomplete ({field}). Nothing was changed.", { field: "keyGen" }));
    }
    const { keyBytes, code } = await generate();
    const salt = Crypto.randomBytes(SALT_BYTES);
    let derived;
    try {
      derived = await Crypto.deriveRecovery(keyBytes, salt);
    } finally {
      keyBytes.fill(0);
    }
    const wrapped = await Crypto.encryptBytes(derived.wrapKey, rawVaultKey);
    const payload = {
      salt: Crypto.b64(salt),
      recoveryAuthKey: derived.authKeyB64,
      wrappedVaultKey: wrapped.ct,
      wrappedVaultKeyIv: wrapped.iv,
    };
    for (const [field, value] of Object.entries(payload)) {
      if (typeof value !== "string" || value === "") {
        throw new Error(cvF("recovery.err.incomplete", "Recovery payload is incomplete ({field}). Nothing was changed.", { field }));
      }
    }
    return { code, payload: { ...payload, keyGen } };
  }

  async function deriveFromCode(text, saltB64) {
    const keyBytes = await parse(text);
    try {
      return await Crypto.deriveRecovery(keyBytes, Crypto.unb64(String(saltB64)));
    } finally {
      keyBytes.fill(0);
    }
  }

  async function unwrapVault(wrapKey, wrapped, iv) {
    const raw = await Crypto.decryptBytes(wrapKey, String(iv), String(wrapped));
    if (raw.length !== KEY_BYTES) {
      raw.fill(0);
      throw new Error(cvT("recovery.err.opens", "That recovery key does not open this vault."));
    }
    return raw;
  }

  // A wrapped key is the service's claim: a key wrapped before a rotation unwraps just as well.
  // Only something sealed under the vault's current key (its manifest, else one record) shows
  // that the key opens this vault. A vault with neither has nothing a wrong key could lose.
  async function checkOpensVault(raw, sample) {
    const s = sample !== null && typeof sample === "object" ? sample : {};
    const stale = () => new Error(cvT("recovery.err.stale",
      "That recovery key holds a vault key that no longer opens this vault: it was made before the key was last rotated. Nothing was changed."));
    if (s.manifest) {
      try {
        await Manifest.open(await Manifest.deriveKey(raw), String(s.manifest.iv), String(s.manifest.ct));
      } catch (e) {
        // A manifest that authenticates but is unreadable or newer was still sealed under this key.
        if (!e || e.code === Manifest.MANIFEST_UNAUTHENTIC) throw stale();
      }
      return;
    }
    if (s.item) {
      const key = await Crypto.importVaultKey(raw);
      // A record of either form, with or without the entry label, was sealed under this key.
      const opens = (kind) => Crypto.decryptBytes(key, String(s.item.iv), String(s.item.ct), kind).then(() => true, () => false);
      if (!(await opens("entry")) && !(await opens())) throw stale();
    }
  }

  return Object.freeze({
    KEY_BYTES, DATA_CHARS, SUM_CHARS, GROUP, ALPHA,
    generate, parse, normalize, checksum, group, buildSetupPayload, deriveFromCode, unwrapVault, checkOpensVault,
  });
})();
