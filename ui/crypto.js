// Key derivation, key wrapping and record encryption. Everything the service
// stores is made here; it never sees a password or a key that decrypts data.

const Crypto = (() => {
  "use strict";

  const subtle = globalThis.crypto.subtle;
  const KDF_TIME = 3;
  const CURRENT_KDF = Object.freeze({ algorithm: "argon2id", memoryKiB: 131072, timeCost: KDF_TIME, parallelism: 1 });
  const KDF_RANGES = [["memoryKiB", 8192, 1048576], ["timeCost", 1, 16], ["parallelism", 1, 4]];
  const LABEL = {
    enc: "corvane|enc|v2",
    auth: "corvane|auth|v2",
    backup: "corvane|backup|v1",
    recoveryWrap: "corvane|recovery-wrap|v1",
    recoveryAuth: "corvane|recovery-auth|v1",
    account: "corvane|acct|v1",
    agenda: "corvane|kalendo|v1",
  };
  // Every sealed kind carries its own additional data, so one kind never opens as another.
  const SEAL = Object.freeze({
    entry: "corvane|seal|entry|v1",
    attachmentName: "corvane|seal|attachment-name|v1",
    attachmentData: "corvane|seal|attachment-data|v1",
    privateKey: "corvane|seal|private-key|v1",
    signingKey: "corvane|seal|signing-key|v1",
    familyKey: "corvane|seal|family-key|v1",
  });
  const OAEP_IMPORT = { name: "RSA-OAEP", hash: "SHA-256" };
  const SETS = [
    ["lower", "abcdefghijklmnopqrstuvwxyz"],
    ["upper", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"],
    ["digits", "0123456789"],
    ["symbols", "!@#$%^&*()-_=+[]{}<>?.,;:"],
  ];
  const utf8 = new TextEncoder();
  // One decoder for every record: without the stream option a decode keeps no state between calls.
  const utf8Decoder = new TextDecoder();

  function b64(bytes) {
    const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let s = "";
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function unb64(text) {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  // Fields as one byte string to sign or digest: each as its length (4 bytes, big-endian) and its
  // bytes, text as UTF-8, so no field can run into the next.
  function joinFields(fields) {
    const parts = fields.map((f) => (ArrayBuffer.isView(f) ? f : utf8.encode(String(f))));
    const out = new Uint8Array(parts.reduce((n, p) => n + 4 + p.length, 0));
    const view = new DataView(out.buffer);
    let at = 0;
    for (const p of parts) {
      view.setUint32(at, p.length);
      out.set(p, at + 4);
      at += 4 + p.length;
    }
    return out;
  }

  function randomBytes(n) {
    const out = new Uint8Array(n);
    for (let i = 0; i < n; i += 65536) globalThis.crypto.getRandomValues(out.subarray(i, Math.min(n, i + 65536)));
    return out;
  }

  function checkKdfParams(p) {
    if (!p || p.algorithm !== "argon2id") throw new Error(cvT("t.e8e48e60", "Unsupported key-derivation algorithm."));
    for (const [name, min, max] of KDF_RANGES) {
      const v = p[name];
      if (!Number.isInteger(v) || v < min || v > max) {
        throw new Error(cvF("t.40df787e", "Key-derivation parameter \"{name}\" is out of the accepted range.", { name }));
      }
    }
    return p;
  }

  function argon2() {
    const lib = globalThis.hashwasm;
    if (!lib || typeof lib.argon2id !== "function") {
      throw new Error(cvT("t.e7548537", "Security module failed to load. Please reload the page."));
    }
    return lib;
  }

  async function argon2Here(password, salt, params) {
    return new Uint8Array(await argon2().argon2id({
      password, salt, parallelism: params.parallelism, iterations: params.timeCost, memorySize: params.memoryKiB,
      hashLength: 32, outputType: "binary",
    }));
  }

  // Argon2 holds the thread it runs on for its whole duration, so the page hands it to a worker
  // running this same file and keeps drawing meanwhile. The worker is kept: its compiled Argon2
  // stays warm for the next derivation. Where no worker can start, the page derives itself.
  const IN_WORKER = typeof WorkerGlobalScope !== "undefined" && globalThis instanceof WorkerGlobalScope;
  const ARGON2_SCRIPT = "/hash-wasm-argon2.js";
  let worker = null;
  let workerBroken = false;
  let lastJob = 0;
  const jobs = new Map();

  function failWorker() {
    workerBroken = true;
    if (worker) worker.terminate();
    worker = null;
    const waiting = [...jobs.values()];
    jobs.clear();
    for (const job of waiting) job.retryHere();
  }

  function kdfWorker() {
    if (worker || workerBroken) return worker;
    if (typeof Worker !== "function" || typeof DOM === "undefined") {
      workerBroken = true;
      return null;
    }
    try {
      worker = new Worker(DOM.scriptUrl("/crypto.js"), { name: "corvane-kdf" });
    } catch (_) {
      workerBroken = true;
      return null;
    }
    worker.onmessage = (ev) => {
      const reply = ev.data || {};
      const job = jobs.get(reply.id);
      if (!job) return;
      jobs.delete(reply.id);
      if (reply.key instanceof Uint8Array) job.resolve(reply.key);
      else job.reject(new Error(String(reply.error)));
    };
    // A script that fails to load or throws while starting reports here; derivations continue in the page.
    worker.onerror = (ev) => {
      if (ev && typeof ev.preventDefault === "function") ev.preventDefault();
      failWorker();
    };
    return worker;
  }

  function argon2Raw(password, salt, params) {
    const w = kdfWorker();
    if (!w) return argon2Here(password, salt, params);
    // The worker gets copies: the caller's bytes stay with the caller, for a retry here.
    const sent = new Uint8Array(password);
    return new Promise((resolve, reject) => {
      const id = ++lastJob;
      const retryHere = () => argon2Here(password, salt, params).then(resolve, reject);
      jobs.set(id, { resolve, reject, retryHere });
      const { memoryKiB, timeCost, parallelism } = params;
      w.postMessage({ id, password: sent, salt: new Uint8Array(salt), params: { memoryKiB, timeCost, parallelism } }, [sent.buffer]);
    });
  }

  // Worker side: one derivation per message, answered with the key or the error text.
  function serveDerivations() {
    const tt = globalThis.trustedTypes;
    const policy = tt && typeof tt.createPolicy === "function" ? tt.createPolicy("corvane-dom", {
      createScriptURL: (s) => {
        if (s !== ARGON2_SCRIPT) throw new TypeError("Blocked script URL: " + s);
        return s;
      },
    }) : null;
    globalThis.importScripts(policy ? policy.createScriptURL(ARGON2_SCRIPT) : ARGON2_SCRIPT);
    globalThis.onmessage = async (ev) => {
      const { id, password, salt, params } = ev.data || {};
      try {
        const key = await argon2Here(password, salt, params);
        globalThis.postMessage({ id, key }, [key.buffer]);
      } catch (e) {
        globalThis.postMessage({ id, error: (e && e.message) || String(e) });
      } finally {
        if (password instanceof Uint8Array) password.fill(0);
      }
    };
  }

  async function deriveMasterWithParams(password, salt, params) {
    checkKdfParams(params);
    argon2();
    const pw = utf8.encode(password);
    try {
      return await argon2Raw(pw, salt, params);
    } finally {
      pw.fill(0);
    }
  }

  // The first derivation runs the Argon2 code before the engine has optimised it; a small
  // derivation at page load, in the worker that will do the real one, pays for that before Unlock.
  async function warmUp() {
    try {
      await argon2Raw(utf8.encode("warm-up"), utf8.encode("warm-up-salt"),
        { memoryKiB: KDF_RANGES[0][1], timeCost: 1, parallelism: 1 });
    } catch (_) { /* the real derivation reports a missing library */ }
  }

  // Accounts keep only a salt and a time cost; memory and lanes are always current.
  function accountParams(timeCost) {
    if (!Number.isInteger(timeCost) || timeCost < 1 || timeCost > 16) {
      throw new Error(cvT("t.99999368", "This account predates a security upgrade. Please create a new account."));
    }
    return Object.assign({}, CURRENT_KDF, { timeCost });
  }

  async function hkdf(keyBytes, label, salt) {
    const base = await subtle.importKey("raw", keyBytes, "HKDF", false, ["deriveBits"]);
    const bits = await subtle.deriveBits(
      { name: "HKDF", hash: "SHA-256", salt: salt || new Uint8Array(0), info: utf8.encode(label) }, base, 256);
    return new Uint8Array(bits);
  }

  function aesKey(raw) {
    return subtle.importKey("raw", raw, { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
  }

  async function aesSubkey(keyBytes, label, salt) {
    const raw = await hkdf(keyBytes, label, salt);
    try {
      return await aesKey(raw);
    } finally {
      raw.fill(0);
    }
  }

  async function withMaster(password, salt, timeCost, use) {
    const master = await deriveMasterWithParams(password, salt, accountParams(timeCost));
    try {
      return await use(master);
    } finally {
      master.fill(0);
    }
  }

  async function deriveBackupKey(passphrase, salt, params) {
    const master = await deriveMasterWithParams(passphrase, salt, params);
    try {
      return await aesSubkey(master, LABEL.backup);
    } finally {
      master.fill(0);
    }
  }

  function deriveAccountAuth(password, salt, timeCost) {
    return withMaster(password, salt, timeCost, async (m) => b64(await hkdf(m, LABEL.account)));
  }

  function deriveAccountKeys(password, salt, timeCost) {
    return withMaster(password, salt, timeCost, async (m) => ({
      authKeyB64: b64(await hkdf(m, LABEL.account)),
      agendaKey: await aesSubkey(m, LABEL.agenda),
    }));
  }

  async function buildAccountAuth(password) {
    const salt = randomBytes(16);
    return { salt: b64(salt), iterations: KDF_TIME, authKey: await deriveAccountAuth(password, salt, KDF_TIME) };
  }

  function deriveKeys(password, salt, timeCost) {
    return withMaster(password, salt, timeCost, async (m) => ({
      encKey: await aesSubkey(m, LABEL.enc),
      authKeyB64: b64(await hkdf(m, LABEL.auth)),
    }));
  }

  function deriveKalendoKeys(password, salt, timeCost) {
    return withMaster(password, salt, timeCost, async (m) => ({
      agendaKey: await aesSubkey(m, LABEL.agenda),
      authKeyB64: b64(await hkdf(m, LABEL.auth)),
    }));
  }

  function importVaultKey(raw) {
    return aesKey(raw);
  }

  // AES-GCM parameters for a sealed kind (a key of SEAL); no kind is the unlabelled form that
  // records had before kinds existed.
  function gcm(iv, kind) {
    if (kind === undefined || kind === null) return { name: "AES-GCM", iv };
    if (!Object.prototype.hasOwnProperty.call(SEAL, kind)) throw new Error("unknown sealed kind: " + kind);
    return { name: "AES-GCM", iv, additionalData: utf8.encode(SEAL[kind]) };
  }

  async function encryptBytes(key, bytes, kind) {
    const iv = randomBytes(12);
    const ct = await subtle.encrypt(gcm(iv, kind), key, bytes);
    return { iv: b64(iv), ct: b64(ct) };
  }

  async function decryptBytes(key, iv, ct, kind) {
    return new Uint8Array(await subtle.decrypt(gcm(unb64(iv), kind), key, unb64(ct)));
  }

  function encryptItem(key, obj, kind) {
    return encryptBytes(key, utf8.encode(JSON.stringify(obj)), kind);
  }

  async function decryptItem(key, iv, ct, kind) {
    return JSON.parse(utf8Decoder.decode(await decryptBytes(key, iv, ct, kind)));
  }

  async function wrapVaultKey(encKey, raw) {
    const env = await encryptBytes(encKey, raw);
    return { wrappedVaultKey: env.ct, wrappedVaultKeyIv: env.iv };
  }

  function unwrapVaultKey(encKey, wrapped, iv) {
    return decryptBytes(encKey, iv, wrapped);
  }

  async function newVault(password) {
    const salt = randomBytes(16);
    const { encKey, authKeyB64 } = await deriveKeys(password, salt, KDF_TIME);
    const vaultKeyRaw = randomBytes(32);
    const wrap = await wrapVaultKey(encKey, vaultKeyRaw);
    const vaultKey = await importVaultKey(vaultKeyRaw);
    return { salt, authKeyB64, wrap, encKey, vaultKey, vaultKeyRaw };
  }

  async function buildVault(password) {
    const v = await newVault(password);
    return {
      payload: { salt: b64(v.salt), iterations: KDF_TIME, masterAuthKey: v.authKeyB64, ...v.wrap },
      keys: { encKey: v.encKey, vaultKey: v.vaultKey, vaultKeyRaw: v.vaultKeyRaw },
    };
  }

  async function buildSignup(password) {
    const v = await newVault(password);
    return {
      payload: { salt: b64(v.salt), iterations: KDF_TIME, authKey: v.authKeyB64, ...v.wrap },
      keys: { encKey: v.encKey, vaultKey: v.vaultKey, vaultKeyRaw: v.vaultKeyRaw, salt: v.salt, iterations: KDF_TIME },
    };
  }

  function generatePassword(options) {
    const o = options || {};
    const length = Number.isFinite(o.length) ? Math.floor(o.length) : 20;
    const on = (name) => (o[name] === undefined ? true : !!o[name]);
    const alphabet = SETS.filter(([name]) => on(name)).map(([, chars]) => chars).join("") || SETS[0][1];
    const n = alphabet.length;
    const limit = Math.floor(256 / n) * n;
    let out = "";
    while (out.length < length) {
      for (const byte of randomBytes(64)) {
        if (byte >= limit) continue;
        out += alphabet[byte % n];
        if (out.length === length) break;
      }
    }
    return out;
  }

  async function generateRecoveryKeypair() {
    const pair = await subtle.generateKey(
      { name: "RSA-OAEP", modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-256" },
      true, ["encrypt", "decrypt"]);
    const spki = await subtle.exportKey("spki", pair.publicKey);
    const pkcs8 = await subtle.exportKey("pkcs8", pair.privateKey);
    return { publicKeyB64: b64(spki), privateKeyBytes: new Uint8Array(pkcs8) };
  }

  function importRecoveryPrivate(pkcs8) {
    return subtle.importKey("pkcs8", pkcs8, OAEP_IMPORT, false, ["decrypt"]);
  }

  async function wrapKeyForPublic(spkiB64, raw) {
    const pub = await subtle.importKey("spki", unb64(spkiB64), OAEP_IMPORT, false, ["encrypt"]);
    return b64(await subtle.encrypt({ name: "RSA-OAEP" }, pub, raw));
  }

  async function unwrapKeyWithPrivate(privateKey, ctB64) {
    return new Uint8Array(await subtle.decrypt({ name: "RSA-OAEP" }, privateKey, unb64(ctB64)));
  }

  const jwkOf = async (format, data, usages) =>
    subtle.exportKey("jwk", await subtle.importKey(format, data, OAEP_IMPORT, true, usages));

  // Whether an SPKI public key is the public half of a PKCS#8 private key: same modulus and exponent.
  async function publicKeyMatches(spkiB64, pkcs8) {
    try {
      const [pub, priv] = await Promise.all([jwkOf("spki", unb64(spkiB64), ["encrypt"]), jwkOf("pkcs8", pkcs8, ["decrypt"])]);
      return typeof pub.n === "string" && pub.n === priv.n && pub.e === priv.e;
    } catch (_) {
      return false;
    }
  }

  async function deriveRecovery(keyBytes, salt) {
    if (!keyBytes || keyBytes.length !== 32) throw new Error(cvT("t.7c856661", "A recovery key must be 32 bytes."));
    return {
      wrapKey: await aesSubkey(keyBytes, LABEL.recoveryWrap, salt),
      authKeyB64: b64(await hkdf(keyBytes, LABEL.recoveryAuth, salt)),
    };
  }

  if (IN_WORKER) serveDerivations();

  return Object.freeze({
    KDF_TIME, CURRENT_KDF, SEAL, b64, unb64, joinFields, randomBytes, deriveMasterWithParams, deriveBackupKey, checkKdfParams,
    deriveAccountAuth, deriveAccountKeys, buildAccountAuth, deriveKeys, deriveKalendoKeys, importVaultKey,
    wrapVaultKey, unwrapVaultKey, encryptItem, decryptItem, encryptBytes, decryptBytes, buildSignup, buildVault,
    generatePassword, generateRecoveryKeypair, importRecoveryPrivate, wrapKeyForPublic, unwrapKeyWithPrivate,
    publicKeyMatches, deriveRecovery, warmUp,
  });
})();
