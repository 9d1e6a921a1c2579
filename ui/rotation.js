// Vault key rotation: a new vault key, every entry and the account's private keys re-encrypted
// under it, and a fresh manifest sealed with the key derived from it, all in one request body.
// Uses Crypto and Manifest at call time.
const Rotation = (() => {
  "use strict";

  const REQUIRED = ["wrappedVaultKey", "wrappedVaultKeyIv", "manifest.iv", "manifest.ct"];

  // An entry as it was decrypted, without the two fields the service owns. Fields this version
  // does not know stay, so a rotation never drops what a newer version wrote.
  function storedPayload(entry) {
    const payload = Object.assign({}, entry);
    delete payload.id;
    delete payload.updatedAt;
    return payload;
  }

  function valueAt(payload, field) {
    return field.split(".").reduce((v, name) => (v && typeof v === "object" ? v[name] : undefined), payload);
  }

  async function buildPayload(options) {
    const o = options || {};
    if (!o.encKey) throw new Error(cvT("t.82cad5ec", "Unlock your vault first."));
    const strip = typeof o.strip === "function" ? o.strip : storedPayload;
    const newVaultKeyRaw = Crypto.randomBytes(32);
    const newVaultKey = await Crypto.importVaultKey(newVaultKeyRaw);
    const items = [];
    for (const entry of o.items || []) {
      const env = await Crypto.encryptItem(newVaultKey, strip(entry), Manifest.ENTRY_SEAL);
      items.push({ id: entry.id, iv: env.iv, ct: env.ct });
    }
    const wrap = await Crypto.wrapVaultKey(o.encKey, newVaultKeyRaw);
    const payload = { wrappedVaultKey: wrap.wrappedVaultKey, wrappedVaultKeyIv: wrap.wrappedVaultKeyIv, items };
    if (o.privKeyBytes) {
      const priv = await Crypto.encryptBytes(newVaultKey, o.privKeyBytes, "privateKey");
      payload.privIv = priv.iv;
      payload.privCt = priv.ct;
    }
    if (o.signKeyBytes) {
      const sign = await Crypto.encryptBytes(newVaultKey, o.signKeyBytes, "signingKey");
      payload.signPrivIv = sign.iv;
      payload.signPrivCt = sign.ct;
    }
    const manifestKey = await Manifest.deriveKey(newVaultKeyRaw);
    const rev = (Number.isInteger(o.manifestRev) ? o.manifestRev : 0) + 1;
    const listed = items.map((r) => Object.assign({ seal: Manifest.ENTRY_SEAL }, r));
    const manifestBody = await Manifest.build(listed, o.attachments || [], { rev, prev: null, writer: o.writer || "" });
    const sealed = await Manifest.seal(manifestKey, manifestBody);
    payload.manifest = { rev, iv: sealed.iv, ct: sealed.ct };
    for (const field of REQUIRED) {
      const v = valueAt(payload, field);
      if (typeof v !== "string" || v === "") {
        throw new Error(cvF("t.cff02e1e", "Rotation payload is incomplete ({field}). Nothing was changed.", { field }));
      }
    }
    return { payload, newVaultKeyRaw, newVaultKey, manifestKey, manifestBody };
  }

  return Object.freeze({ buildPayload, storedPayload });
})();
