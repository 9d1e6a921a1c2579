// Account keypair and emergency-access operations, added to the service client.
// Same calling convention as api.js: path arguments first, then the body object.
(() => {
  "use strict";
  if (typeof API === "undefined" || !API || typeof API._req !== "function") {
    console.error("emergency-api.js: api.js must load first; keypair and emergency operations are unavailable");
    return;
  }
  const req = API._req;
  const seg = encodeURIComponent;
  const contact = (id) => "/api/emergency/contacts/" + seg(id);
  const invite = (id) => "/api/emergency/invites/" + seg(id);

  Object.assign(API, {
    keypairGet: () => req("GET", "/api/account/keypair"),
    keypairSet: (body) => req("POST", "/api/account/keypair", body),
    keypairReseal: (body) => req("POST", "/api/account/keypair/reseal", body),
    keypairSigning: (body) => req("POST", "/api/account/keypair/signing", body),
    emInvite: (body) => req("POST", "/api/emergency/invites", body),
    emInviteCancel: (id) => req("DELETE", invite(id)),
    emInviteAccept: (id) => req("POST", invite(id) + "/accept", {}),
    emInviteDecline: (id) => req("POST", invite(id) + "/decline", {}),
    emList: () => req("GET", "/api/emergency/contacts"),
    emAdd: (body) => req("POST", "/api/emergency/contacts", body),
    emRemove: (id) => req("DELETE", contact(id)),
    emRequest: (id) => req("POST", contact(id) + "/request", {}),
    emApprove: (id) => req("POST", contact(id) + "/approve", {}),
    emReject: (id) => req("POST", contact(id) + "/reject", {}),
    emVault: (id) => req("GET", contact(id) + "/vault"),
  });
})();
