// Encrypted backup files: every entry under a key derived from a passphrase of the user's
// choosing, with the file's header bound to the ciphertext as additional data.
const Backup = (() => {
  "use strict";

  const FORMAT = "corvane-vault-backup";
  const VERSION = 1;
  const CIPHER = "AES-256-GCM";
  const MIN_PASSPHRASE = 8;
  const SALT_BYTES = 16;
  const utf8 = new TextEncoder();

  // The exact bytes other tools and later versions rebuild: compact JSON, members in this order.
  function headerBytes(h) {
    const kdf = h.kdf || {};
    return utf8.encode(JSON.stringify({
      format: h.format,
      version: h.version,
      createdAt: h.createdAt,
      count: h.count,
      kdf: { algorithm: kdf.algorithm, memoryKiB: kdf.memoryKiB, timeCost: kdf.timeCost, parallelism: kdf.parallelism, salt: kdf.salt },
      cipher: h.cipher,
    }));
  }

  async function create(entries, passphrase) {
    if (typeof passphrase !== "string" || passphrase.length < MIN_PASSPHRASE) {
      throw new Error(cvT("backup.err.passphrase", "Choose a backup passphrase of at least 8 characters."));
    }
    const list = Array.isArray(entries) ? entries : [];
    const salt = Crypto.randomBytes(SALT_BYTES);
    const header = {
      format: FORMAT,
      version: VERSION,
      createdAt: new Date().toISOString(),
      count: list.length,
      kdf: { ...Crypto.CURRENT_KDF, salt: Crypto.b64(salt) },
      cipher: CIPHER,
    };
    const key = await Crypto.deriveBackupKey(passphrase, salt, Crypto.CURRENT_KDF);
    const iv = Crypto.randomBytes(12);
    const ct = await globalThis.crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: headerBytes(header) }, key,
      utf8.encode(JSON.stringify({ items: list })));
    return { ...header, iv: Crypto.b64(iv), ct: Crypto.b64(ct) };
  }

  function decodeOrNull(text) {
    if (typeof text !== "string") return null;
    try {
      return Crypto.unb64(text);
    } catch (_) {
      return null;
    }
  }

  const tampered = () => new Error(cvT("backup.err.tampered", "Wrong passphrase, or this backup file has been modified."));

  async function open(file, passphrase) {
    if (!file || typeof file !== "object" || Array.isArray(file) || file.format !== FORMAT) {
      throw new Error(cvT("backup.err.format", "That file is not a Corvane backup."));
    }
    if (typeof file.version === "number" && file.version > VERSION) {
      throw new Error(cvF("backup.err.newer",
        "This backup was written by a newer version of Corvane Vault (format {v}). Update before restoring it.", { v: file.version }));
    }
    if (file.cipher !== CIPHER) throw new Error(cvT("backup.err.cipher", "Unsupported backup cipher."));
    const kdf = file.kdf && typeof file.kdf === "object" ? file.kdf : null;
    Crypto.checkKdfParams(kdf);

    const salt = decodeOrNull(kdf.salt);
    const iv = decodeOrNull(file.iv);
    const ct = decodeOrNull(file.ct);
    if (!salt || !iv || !ct || iv.length === 0) throw tampered();
    let plain;
    try {
      const key = await Crypto.deriveBackupKey(String(passphrase), salt, kdf);
      plain = await globalThis.crypto.subtle.decrypt({ name: "AES-GCM", iv, additionalData: headerBytes(file) }, key, ct);
    } catch (_) {
      throw tampered();
    }
    let body;
    try {
      body = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(plain));
    } catch (_) {
      throw new Error(cvT("backup.err.unreadable", "This backup decrypted but its contents are unreadable."));
    }
    if (!body || typeof body !== "object" || !Array.isArray(body.items)) {
      throw new Error(cvT("backup.err.noitems", "This backup contains no entries."));
    }
    return { items: body.items };
  }

  return Object.freeze({ FORMAT, VERSION, CIPHER, MIN_PASSPHRASE, headerBytes, create, open });
})();
