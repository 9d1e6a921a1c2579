// Service client: the only place the vault page talks to the service.
// Operations take their path arguments first. Those whose body is a small
// fixed shape ({email}, {code}, ...) take its values in order; every other
// operation with a body takes the body object as given by the caller.

const API = (() => {
  "use strict";

  const VERSION_PATTERN = /^\d{1,4}(\.\d{1,4}){0,3}$/;
  const FRAGMENT_CREDENTIALS = /(?:^|[#&])cv(?:tok|dev)=/;

  const session = globalThis.__CORVANE_SESSION__;
  const base = session && typeof session.apiOrigin === "string" ? session.apiOrigin.replace(/\/+$/, "") : "";
  const appVersion = session && VERSION_PATTERN.test(String(session.appVersion)) ? String(session.appVersion) : "";

  function store() {
    return globalThis.sessionStorage;
  }
  function readStored(key) {
    try {
      return store().getItem(key);
    } catch (_) {
      return null;
    }
  }
  function writeStored(key, value) {
    try {
      store().setItem(key, value);
    } catch (_) { /* a window without storage keeps working on the global */ }
  }

  (function pickUpSession() {
    try {
      if (session && typeof session.token === "string" && session.token !== "") {
        writeStored("cv_app_token", session.token);
        writeStored("cv_desktop", "1");
        if (typeof session.device === "string" && session.device !== "") writeStored("cv_app_device", session.device);
        return;
      }
      // Credentials must never linger in the address bar or history.
      const loc = globalThis.location;
      if (loc && FRAGMENT_CREDENTIALS.test(loc.hash || "")) {
        globalThis.history.replaceState(globalThis.history.state, "", loc.pathname + loc.search);
      }
    } catch (_) { /* pickup is best effort */ }
  })();

  let offline = false;

  function serviceHost() {
    try {
      return new URL(base || globalThis.location.href).hostname;
    } catch (_) {
      return base;
    }
  }

  function failure(message, status, extra) {
    const err = new Error(message);
    err.status = status;
    err.offline = !!(extra && extra.offline);
    err.captcha = !!(extra && extra.captcha);
    return err;
  }

  async function request(method, path, body) {
    if (offline) {
      throw failure(cvF("t.d3c427f7", "You're offline. This needs a connection to {host}.", { host: serviceHost() }), 0,
        { offline: true });
    }
    const headers = { "X-Vault-Request": "1" };
    const token = readStored("cv_app_token");
    if (token) headers.Authorization = "Bearer " + token;
    const device = readStored("cv_app_device");
    if (device) headers["X-Corvane-Device"] = device;
    if (appVersion) headers["X-Corvane-App"] = "vault/" + appVersion;
    const init = { method, headers, credentials: base ? "omit" : "same-origin" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const res = await fetch(base + path, init);
    let data;
    try {
      data = JSON.parse(await res.text());
    } catch (_) {
      data = null;
    }
    if (data === null || typeof data !== "object") data = {};
    if (res.status < 200 || res.status > 299) {
      const message = data.error ? String(data.error)
        : cvF("t.5681d22b", "Request failed ({status})", { status: res.status });
      throw failure(message, res.status, { captcha: data.captcha === true });
    }
    return data;
  }

  const seg = encodeURIComponent;
  const get = (path) => request("GET", path);
  const post = (path, body) => request("POST", path, body);
  const put = (path, body) => request("PUT", path, body);
  const del = (path, body) => request("DELETE", path, body);
  const patch = (path, body) => request("PATCH", path, body);

  function isUnreachable(err) {
    if (!err) return false;
    if (err.offline) return true;
    const s = err.status;
    return s === undefined || s === null || s === 0 || s >= 500;
  }

  function isDesktop() {
    try {
      const s = store();
      return s.getItem("cv_desktop") === "1" || !!s.getItem("cv_app_token");
    } catch (_) {
      return false;
    }
  }

  return {
    _req: request,
    setOffline: (on) => { offline = !!on; },
    isOffline: () => offline,
    isDesktop,
    isUnreachable,
    // The service's origin: the desktop Session's, else the page's own.
    serviceOrigin: () => base || globalThis.location.origin,

    // Account
    acctConfig: () => get("/api/account/config"),
    acctSignup: (body) => post("/api/account/signup", body),
    acctVerifyEmail: (body) => post("/api/account/verify-email", body),
    acctResendVerification: (email) => post("/api/account/resend-verification", { email }),
    acctPrelogin: (email) => post("/api/account/prelogin", { email }),
    acctLogin: (body) => post("/api/account/login", body),
    acct2fa: (code) => post("/api/account/2fa", { code }),
    acctLoginTakeover: () => post("/api/account/login/takeover", {}),
    acctLogout: () => post("/api/account/logout"),
    acctMe: () => get("/api/account/me"),
    acctResetRequest: (email, turnstileToken) => post("/api/account/reset-request", { email, turnstileToken }),
    acctResetConfirm: (body) => post("/api/account/reset-confirm", body),
    acctUpdateProfile: (name) => post("/api/account/update-profile", { name }),
    acctPrefs: (prefs) => post("/api/account/prefs", { prefs }),
    acctSetAvatar: (image) => put("/api/account/avatar", { image }),
    acctRemoveAvatar: () => del("/api/account/avatar"),
    acctChangePassword: (body) => post("/api/account/change-password", body),
    acctSetPassword: (body) => post("/api/account/set-password", body),
    acctDelete: (proof) => post("/api/account/delete", proof || {}),
    securityEvent: (event, count) => post("/api/account/security-event", { event, count }),

    // Sessions and devices
    acctSessions: () => get("/api/account/sessions"),
    acctSecurityLog: (before, limit) => {
      const q = new URLSearchParams();
      if (before !== undefined && before !== null) q.set("before", String(before));
      if (limit !== undefined && limit !== null) q.set("limit", String(limit));
      const qs = q.toString();
      return get("/api/account/security-log" + (qs ? "?" + qs : ""));
    },
    acctRevokeOthers: () => post("/api/account/sessions/revoke-others"),
    acctRevokeSession: (id) => post("/api/account/sessions/" + seg(id) + "/revoke"),
    acctForgetDevices: () => post("/api/account/devices/forget"),

    // Account two-step codes
    totpSetup: (proof) => post("/api/account/totp/setup", proof || {}),
    totpActivate: (code, proof) => post("/api/account/totp/activate", Object.assign({ code }, proof || {})),
    totpDisable: (code) => post("/api/account/totp/disable", { code }),

    // Passkeys
    pkRegisterOptions: () => post("/api/account/passkey/register-options", {}),
    pkRegister: (body) => post("/api/account/passkey/register", body),
    pkList: () => get("/api/account/passkeys"),
    pkDelete: (id) => del("/api/account/passkey/" + seg(id)),
    pkAuthOptions: (email) => post("/api/account/passkey/auth-options", { email }),
    pkAuth: (body) => post("/api/account/passkey/auth", body),

    // Browser-extension pairing
    extStatus: () => get("/api/account/ext/status"),
    extPair: (proof) => post("/api/account/ext/pair", proof || {}),
    extUnpair: () => post("/api/account/ext/unpair", {}),

    // Support access
    saGet: (token) => post("/api/account/support-access/consent", { token }),
    saDecide: (token, approve) => post("/api/account/support-access/consent/decide", { token, approve }),
    saRevoke: (token) => post("/api/account/support-access/consent/revoke", { token }),
    saList: () => get("/api/account/support-access"),
    saEnd: (id) => post("/api/account/support-access/" + seg(id) + "/end", {}),
    vaultSupportGrant: () => get("/api/vault/support-grant"),
    vaultIntegrityReport: (report) => post("/api/vault/integrity-report", report),

    // Family membership
    familyGet: () => get("/api/family"),
    familyInvite: (email) => post("/api/family/invites", { email }),
    familyCancelInvite: (email) => del("/api/family/invites/" + seg(email)),
    familyJoin: (body) => post("/api/family/join", body),
    familyDecline: (ownerId) => post("/api/family/decline", { ownerId }),
    familyLeave: () => post("/api/family/leave", {}),
    familyRemove: (accountId) => del("/api/family/members/" + seg(accountId)),

    // Vault
    vaultSetup: (body) => post("/api/vault/setup", body),
    vaultParams: () => get("/api/vault/params"),
    vaultUnlock: (body) => post("/api/vault/unlock", body),
    vaultCreateItem: (body) => post("/api/vault/items", body),
    vaultUpdateItem: (id, body) => put("/api/vault/items/" + seg(id), body),
    vaultDeleteItem: (id, body) => del("/api/vault/items/" + seg(id), body),
    vaultResealItems: (body) => post("/api/vault/items/reseal", body),
    vaultChangeMaster: (body) => post("/api/vault/change-master", body),
    vaultRotate: (body) => post("/api/vault/rotate", body),
    manifestGet: (body) => post("/api/vault/manifest/get", body),
    manifestPut: (body) => put("/api/vault/manifest", body),

    // Recovery key
    recoverySet: (body) => post("/api/vault/recovery", body),
    recoveryParams: () => get("/api/vault/recovery/params"),
    recoveryRemove: () => del("/api/vault/recovery"),
    recoveryUnlock: (body) => post("/api/vault/recovery/unlock", body),
    recoveryResetMaster: (body) => post("/api/vault/recovery/reset-master", body),

    // Attachments
    attachList: (body) => post("/api/vault/attachments", body),
    attachUpload: (itemId, body) => post("/api/vault/items/" + seg(itemId) + "/attachments", body),
    attachGet: (aid, body) => post("/api/vault/attachments/" + seg(aid), body),
    attachDelete: (aid, body) => del("/api/vault/attachments/" + seg(aid), body),
    attachRekey: (aid, body) => put("/api/vault/attachments/" + seg(aid) + "/rekey", body),

    // Family vault
    familyVaultOpen: (body) => post("/api/family/vault/open", body),
    familyVaultKeys: (body) => post("/api/family/vault/keys", body),
    familyVaultRekey: (body) => post("/api/family/vault/rekey", body),
    familyVaultCreate: (body) => post("/api/family/vault/items", body),
    familyVaultUpdate: (id, body) => put("/api/family/vault/items/" + seg(id), body),
    familyVaultDelete: (id, body) => del("/api/family/vault/items/" + seg(id), body),
    familyVaultManifestPut: (body) => put("/api/family/vault/manifest", body),

    // Breach checks
    breachReport: (body) => post("/api/breach-report", body),
    breachPass: (body) => post("/api/breach/pass", body),
    pwnedRange: (body) => post("/api/pwned/range", body),

    // Missions
    missionCreate: (body) => post("/api/mission/create", body),
    missionList: (masterAuthKey) => post("/api/mission/list", { masterAuthKey }),
    missionItems: (id, masterAuthKey) => post("/api/mission/" + seg(id) + "/items", { masterAuthKey }),
    missionUpdate: (id, body) => post("/api/mission/" + seg(id) + "/update", body),
    missionDelete: (id) => del("/api/mission/" + seg(id)),

    // Email aliases
    aliasList: () => get("/api/aliases"),
    aliasCreate: (label) => post("/api/aliases", { label }),
    aliasToggle: (id) => patch("/api/aliases/" + seg(id) + "/toggle", {}),
    aliasDelete: (id) => del("/api/aliases/" + seg(id)),
    aliasResendVerify: () => post("/api/aliases/verify/resend", {}),
  };
})();
