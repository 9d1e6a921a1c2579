import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, memoryStorage, throwingStorage } from "./page.mjs";

const API_ONLY = ["ui/i18n.js", "ui/api.js", "ui/emergency-api.js"];

function reply(status, body) {
  return { status, text: async () => body };
}

// A page with the service client and a fetch that records every call.
function page({ session, storage, href, respond } = {}) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, ...init });
    return respond ? respond(url, init) : reply(200, "{}");
  };
  const globals = { fetch, sessionStorage: storage || memoryStorage() };
  if (session) globals.__CORVANE_SESSION__ = Object.freeze(session);
  if (href) globals.href = href;
  const p = loadPage({ globals, only: API_ONLY });
  return { ...p, calls, API: p.get("API"), storage: globals.sessionStorage };
}

const desktop = { apiOrigin: "https://vault.example", token: "tok-1", device: "dev-1", appVersion: "1.2.3" };

test("desktop session is stored and sent on every request", async () => {
  const p = page({ session: desktop });
  assert.equal(p.storage.getItem("cv_app_token"), "tok-1");
  assert.equal(p.storage.getItem("cv_app_device"), "dev-1");
  assert.equal(p.storage.getItem("cv_desktop"), "1");
  assert.equal(p.API.isDesktop(), true);
  await p.API.acctMe();
  const [c] = p.calls;
  assert.equal(c.url, "https://vault.example/api/account/me");
  assert.equal(c.method, "GET");
  assert.equal(c.credentials, "omit");
  assert.deepEqual({ ...c.headers }, {
    "X-Vault-Request": "1",
    Authorization: "Bearer tok-1",
    "X-Corvane-Device": "dev-1",
    "X-Corvane-App": "vault/1.2.3",
  });
  assert.equal(c.body, undefined);
});

test("an empty device id keeps the one stored earlier", () => {
  const p = page({ session: { ...desktop, device: "" }, storage: memoryStorage({ cv_app_device: "old" }) });
  assert.equal(p.storage.getItem("cv_app_device"), "old");
});

test("application version pattern", async () => {
  const cases = [
    ["1.2.3.4.5", undefined], ["12345.1", undefined], ["1.2.3-beta", undefined], ["", undefined],
    ["10.0", "vault/10.0"], ["7", "vault/7"], ["1.2.3.4", "vault/1.2.3.4"],
  ];
  for (const [version, header] of cases) {
    const p = page({ session: { ...desktop, appVersion: version } });
    await p.API.acctMe();
    assert.equal(p.calls[0].headers["X-Corvane-App"], header, version);
  }
});

test("trailing slashes of the service origin are dropped", async () => {
  for (const origin of ["https://vault.example/", "https://vault.example///"]) {
    const p = page({ session: { ...desktop, apiOrigin: origin } });
    await p.API.vaultParams();
    assert.equal(p.calls[0].url, "https://vault.example/api/vault/params");
  }
});

test("without a session: same origin, fragment credentials cleaned", async () => {
  const cases = [
    ["https://v.example/app?x=1#cvtok=abc", true],
    ["https://v.example/app?x=1#a=1&cvdev=abc", true],
    ["https://v.example/app?x=1#mycvtok=abc", false],
    ["https://v.example/app?x=1#section", false],
  ];
  for (const [href, cleaned] of cases) {
    const p = page({ href });
    assert.deepEqual(p.history.replaced, cleaned ? ["/app?x=1"] : [], href);
    assert.equal(p.storage.map.size, 0, "nothing from the fragment is stored");
  }
  const p = page();
  await p.API.acctMe();
  assert.equal(p.calls[0].url, "/api/account/me");
  assert.equal(p.calls[0].credentials, "same-origin");
  assert.equal(p.calls[0].headers.Authorization, undefined);
  assert.equal(p.API.isDesktop(), false);
});

test("a token from earlier in the window is still sent after a reload without the global", async () => {
  const p = page({ storage: memoryStorage({ cv_app_token: "kept" }) });
  await p.API.acctMe();
  assert.equal(p.calls[0].headers.Authorization, "Bearer kept");
  assert.equal(p.API.isDesktop(), true);
});

test("failing session storage reads as absent", async () => {
  const p = page({ session: desktop, storage: throwingStorage() });
  assert.equal(p.API.isDesktop(), false);
  await p.API.acctMe();
  assert.equal(p.calls[0].headers.Authorization, undefined);
});

test("bodies: JSON with Content-Type, and none at all for a bodiless POST", async () => {
  const p = page({ session: desktop });
  await p.API.acctLogout();
  await p.API.vaultCreateItem({ iv: "i", ct: "c", masterAuthKey: "m" });
  await p.API.vaultDeleteItem("a/b", { masterAuthKey: "m" });
  const [logout, create, del] = p.calls;
  assert.equal(logout.method, "POST");
  assert.equal(logout.headers["Content-Type"], undefined);
  assert.equal(logout.body, undefined);
  assert.equal(create.headers["Content-Type"], "application/json");
  assert.equal(create.body, '{"iv":"i","ct":"c","masterAuthKey":"m"}');
  assert.equal(del.method, "DELETE");
  assert.equal(del.url, "https://vault.example/api/vault/items/a%2Fb");
  assert.equal(del.body, '{"masterAuthKey":"m"}');
});

test("replies and error values", async () => {
  const replies = {
    "/a": reply(204, ""),
    "/b": reply(200, "<html>"),
    "/c": reply(500, "oops"),
    "/d": reply(403, '{"error":"Nope.","captcha":true}'),
    "/e": reply(200, '{"ok":1}'),
    "/f": reply(400, '"just text"'),
  };
  const p = page({ respond: (url) => replies[url] });
  assert.deepEqual({ ...(await p.API._req("GET", "/a")) }, {});
  assert.deepEqual({ ...(await p.API._req("GET", "/b")) }, {});
  assert.deepEqual({ ...(await p.API._req("GET", "/e")) }, { ok: 1 });
  const fail = async (path) => p.API._req("GET", path).then(() => assert.fail("resolved"), (e) => e);
  const c = await fail("/c");
  assert.equal(c.message, "Request failed (500)");
  assert.equal(c.status, 500);
  assert.equal(c.captcha, false);
  assert.equal(c.offline, false);
  const d = await fail("/d");
  assert.equal(d.message, "Nope.");
  assert.equal(d.status, 403);
  assert.equal(d.captcha, true);
  assert.equal((await fail("/f")).message, "Request failed (400)");
});

test("a network failure rejects with the platform's error, without a status", async () => {
  const p = page({ respond: () => { throw new TypeError("Failed to fetch"); } });
  const err = await p.API.acctMe().catch((e) => e);
  assert.equal(err.message, "Failed to fetch");
  assert.equal(err.status, undefined);
  assert.equal(p.API.isUnreachable(err), true);
});

test("offline mode refuses without touching the network", async () => {
  const p = page({ session: desktop });
  p.API.setOffline(true);
  assert.equal(p.API.isOffline(), true);
  for (const op of [() => p.API.acctMe(), () => p.API.vaultUnlock({}), () => p.API.emList()]) {
    const err = await op().catch((e) => e);
    assert.equal(err.message, "You're offline. This needs a connection to vault.example.");
    assert.equal(err.status, 0);
    assert.equal(err.offline, true);
  }
  assert.equal(p.calls.length, 0);
  p.API.setOffline(false);
  await p.API.acctMe();
  assert.equal(p.calls.length, 1);
});

test("unreachable test", () => {
  const { API } = page();
  const cases = [
    [{ offline: true, status: 0 }, true], [{}, true], [{ status: 0 }, true], [{ status: 500 }, true],
    [{ status: 503 }, true], [{ status: 499 }, false], [{ status: 401 }, false], [{ status: 404 }, false],
  ];
  for (const [err, expected] of cases) assert.equal(API.isUnreachable(err), expected, JSON.stringify(err));
});

// Every operation with its method and path, called with "x/y" (or "a b") for each path argument.
const TABLE = `
acctConfig GET /api/account/config
acctSignup POST /api/account/signup
acctVerifyEmail POST /api/account/verify-email
acctResendVerification POST /api/account/resend-verification
acctPrelogin POST /api/account/prelogin
acctLogin POST /api/account/login
acct2fa POST /api/account/2fa
acctLoginTakeover POST /api/account/login/takeover
acctLogout POST /api/account/logout
acctMe GET /api/account/me
acctResetRequest POST /api/account/reset-request
acctResetConfirm POST /api/account/reset-confirm
acctUpdateProfile POST /api/account/update-profile
acctPrefs POST /api/account/prefs
acctSetAvatar PUT /api/account/avatar
acctRemoveAvatar DELETE /api/account/avatar
acctChangePassword POST /api/account/change-password
acctSetPassword POST /api/account/set-password
acctDelete POST /api/account/delete
securityEvent POST /api/account/security-event
acctSessions GET /api/account/sessions
acctSecurityLog GET /api/account/security-log
acctRevokeOthers POST /api/account/sessions/revoke-others
acctRevokeSession POST /api/account/sessions/{}/revoke
acctForgetDevices POST /api/account/devices/forget
totpSetup POST /api/account/totp/setup
totpActivate POST /api/account/totp/activate
totpDisable POST /api/account/totp/disable
pkRegisterOptions POST /api/account/passkey/register-options
pkRegister POST /api/account/passkey/register
pkList GET /api/account/passkeys
pkDelete DELETE /api/account/passkey/{}
pkAuthOptions POST /api/account/passkey/auth-options
pkAuth POST /api/account/passkey/auth
extStatus GET /api/account/ext/status
extPair POST /api/account/ext/pair
extUnpair POST /api/account/ext/unpair
saGet POST /api/account/support-access/consent
saDecide POST /api/account/support-access/consent/decide
saRevoke POST /api/account/support-access/consent/revoke
saList GET /api/account/support-access
saEnd POST /api/account/support-access/{}/end
vaultSupportGrant GET /api/vault/support-grant
vaultIntegrityReport POST /api/vault/integrity-report
familyGet GET /api/family
familyInvite POST /api/family/invites
familyCancelInvite DELETE /api/family/invites/{}
familyJoin POST /api/family/join
familyDecline POST /api/family/decline
familyLeave POST /api/family/leave
familyRemove DELETE /api/family/members/{}
vaultSetup POST /api/vault/setup
vaultParams GET /api/vault/params
vaultUnlock POST /api/vault/unlock
vaultCreateItem POST /api/vault/items
vaultUpdateItem PUT /api/vault/items/{}
vaultDeleteItem DELETE /api/vault/items/{}
vaultResealItems POST /api/vault/items/reseal
vaultChangeMaster POST /api/vault/change-master
vaultRotate POST /api/vault/rotate
manifestGet POST /api/vault/manifest/get
manifestPut PUT /api/vault/manifest
recoverySet POST /api/vault/recovery
recoveryParams GET /api/vault/recovery/params
recoveryRemove DELETE /api/vault/recovery
recoveryUnlock POST /api/vault/recovery/unlock
recoveryResetMaster POST /api/vault/recovery/reset-master
attachList POST /api/vault/attachments
attachUpload POST /api/vault/items/{}/attachments
attachGet POST /api/vault/attachments/{}
attachDelete DELETE /api/vault/attachments/{}
attachRekey PUT /api/vault/attachments/{}/rekey
familyVaultOpen POST /api/family/vault/open
familyVaultKeys POST /api/family/vault/keys
familyVaultRekey POST /api/family/vault/rekey
familyVaultCreate POST /api/family/vault/items
familyVaultUpdate PUT /api/family/vault/items/{}
familyVaultDelete DELETE /api/family/vault/items/{}
familyVaultManifestPut PUT /api/family/vault/manifest
keypairGet GET /api/account/keypair
keypairSet POST /api/account/keypair
keypairReseal POST /api/account/keypair/reseal
keypairSigning POST /api/account/keypair/signing
emInvite POST /api/emergency/invites
emInviteCancel DELETE /api/emergency/invites/{}
emInviteAccept POST /api/emergency/invites/{}/accept
emInviteDecline POST /api/emergency/invites/{}/decline
emList GET /api/emergency/contacts
emAdd POST /api/emergency/contacts
emRemove DELETE /api/emergency/contacts/{}
emRequest POST /api/emergency/contacts/{}/request
emApprove POST /api/emergency/contacts/{}/approve
emReject POST /api/emergency/contacts/{}/reject
emVault GET /api/emergency/contacts/{}/vault
breachReport POST /api/breach-report
breachPass POST /api/breach/pass
pwnedRange POST /api/pwned/range
missionCreate POST /api/mission/create
missionList POST /api/mission/list
missionItems POST /api/mission/{}/items
missionUpdate POST /api/mission/{}/update
missionDelete DELETE /api/mission/{}
aliasList GET /api/aliases
aliasCreate POST /api/aliases
aliasToggle PATCH /api/aliases/{}/toggle
aliasDelete DELETE /api/aliases/{}
aliasResendVerify POST /api/aliases/verify/resend
`.trim().split("\n").map((line) => line.split(" "));

// The small fixed bodies, with the arguments that fill them.
const FIXED_BODIES = {
  acctResendVerification: [["e@x"], { email: "e@x" }],
  acctPrelogin: [["e@x"], { email: "e@x" }],
  acct2fa: [["123456"], { code: "123456" }],
  acctLoginTakeover: [[], {}],
  acctResetRequest: [["e@x", "t"], { email: "e@x", turnstileToken: "t" }],
  acctUpdateProfile: [["Ann"], { name: "Ann" }],
  acctPrefs: [[{ a: 1 }], { prefs: { a: 1 } }],
  acctSetAvatar: [["data"], { image: "data" }],
  acctDelete: [[], {}],
  securityEvent: [["vault_backup_created", 1], { event: "vault_backup_created", count: 1 }],
  totpSetup: [[], {}],
  totpActivate: [["123", { masterAuthKey: "m" }], { code: "123", masterAuthKey: "m" }],
  totpDisable: [["123"], { code: "123" }],
  pkRegisterOptions: [[], {}],
  pkAuthOptions: [["e@x"], { email: "e@x" }],
  extPair: [[], {}],
  extUnpair: [[], {}],
  saGet: [["t"], { token: "t" }],
  saDecide: [["t", true], { token: "t", approve: true }],
  saRevoke: [["t"], { token: "t" }],
  familyInvite: [["e@x"], { email: "e@x" }],
  familyDecline: [["o"], { ownerId: "o" }],
  familyLeave: [[], {}],
  missionList: [["m"], { masterAuthKey: "m" }],
  missionItems: [["x/y", "m"], { masterAuthKey: "m" }],
  aliasCreate: [["work"], { label: "work" }],
  aliasToggle: [["x/y"], {}],
  aliasResendVerify: [[], {}],
  emInviteAccept: [["x/y"], {}],
  emInviteDecline: [["x/y"], {}],
  emRequest: [["x/y"], {}],
  emApprove: [["x/y"], {}],
  emReject: [["x/y"], {}],
  saEnd: [["x/y"], {}],
};
const NO_BODY = new Set(["acctLogout", "acctRevokeOthers", "acctRevokeSession", "acctForgetDevices",
  "recoveryRemove", "acctRemoveAvatar", "pkDelete", "familyCancelInvite", "familyRemove", "emInviteCancel",
  "emRemove", "missionDelete", "aliasDelete"]);

test("the service origin is the Session's, without trailing slashes, else the page's own", () => {
  assert.equal(page({ session: { ...desktop, apiOrigin: "https://vault.example:8443//" } }).API.serviceOrigin(), "https://vault.example:8443");
  assert.equal(page({ href: "https://web.example/app" }).API.serviceOrigin(), "https://web.example");
});

test("every operation of the endpoint table", async () => {
  assert.equal(TABLE.length, 107);
  const p = page({ session: desktop });
  const ops = Object.keys(p.API).filter((k) => !["_req", "setOffline", "isOffline", "isDesktop", "isUnreachable", "serviceOrigin"].includes(k));
  assert.deepEqual(ops.sort(), TABLE.map(([name]) => name).sort());
  for (const [name, method, pathTemplate] of TABLE) {
    const path = pathTemplate.replace("{}", "x%2Fy");
    const fixed = FIXED_BODIES[name];
    const pathArgs = pathTemplate.includes("{}") ? ["x/y"] : [];
    let args;
    let body;
    if (fixed) [args, body] = fixed;
    else if (sendsNoBody(method, name)) [args, body] = [pathArgs, undefined];
    else [args, body] = [[...pathArgs, { f: name }], { f: name }];
    p.calls.length = 0;
    await p.API[name](...args);
    const [c] = p.calls;
    assert.equal(c.method, method, name);
    assert.equal(c.url, "https://vault.example" + path, name);
    assert.equal(c.body, body === undefined ? undefined : JSON.stringify(body), name);
  }
});

function sendsNoBody(method, name) {
  return method === "GET" || NO_BODY.has(name);
}

test("security log query keys only when given", async () => {
  const p = page({ session: desktop });
  await p.API.acctSecurityLog();
  await p.API.acctSecurityLog(1700, 50);
  await p.API.acctSecurityLog(undefined, 10);
  assert.deepEqual(p.calls.map((c) => c.url.replace("https://vault.example", "")), [
    "/api/account/security-log",
    "/api/account/security-log?before=1700&limit=50",
    "/api/account/security-log?limit=10",
  ]);
});

test("the second script without the client logs and adds nothing", () => {
  const p = loadPage({ only: ["ui/emergency-api.js"] });
  assert.equal(p.logs.length, 1);
  assert.equal(p.logs[0][0], "error");
  assert.match(p.logs[0][1], /emergency-api\.js.*api\.js/);
});
