// The mission page: a holder types the code and the passcode, the page derives the passcode's keys,
// proves them to the service, unwraps the mission key and shows the entries. The code and the
// passcode never leave the page; the service sees the code's hash and the passcode's auth key.
(() => {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const MASK = "••••••••••";

  // Fields a holder may need, per entry type: member, label key, label, secret. The table has no
  // prototype, so a type such as "__proto__" or "toString" names no fields.
  const FIELDS = Object.assign(Object.create(null), {
    login: [["username", "mission.page.f.username", "Username"], ["email", "mission.page.f.email", "Email"],
      ["password", "mission.page.f.password", "Password", true], ["url", "mission.page.f.url", "Website"],
      ["totp", "mission.page.f.totp", "Authenticator key", true], ["notes", "mission.page.f.notes", "Notes"]],
    note: [["notes", "mission.page.f.note", "Note"]],
    identity: [["fullName", "mission.page.f.full-name", "Full name"], ["email", "mission.page.f.email", "Email"],
      ["phone", "mission.page.f.phone", "Phone"], ["company", "mission.page.f.company", "Company"],
      ["dob", "mission.page.f.dob", "Date of birth"], ["address1", "mission.page.f.address1", "Address"],
      ["address2", "mission.page.f.address2", "Address line 2"], ["city", "mission.page.f.city", "City"],
      ["state", "mission.page.f.state", "State / Province"], ["zip", "mission.page.f.zip", "ZIP / Postal"],
      ["country", "mission.page.f.country", "Country"], ["notes", "mission.page.f.notes", "Notes"]],
    passkey: [["rpId", "mission.page.f.rp-id", "Website"], ["userName", "mission.page.f.user-name", "User name"]],
  });
  const SECRET_FIELDS = new Set(["password", "totp"]);
  // Members of every entry that are not fields to read.
  const NOT_FIELDS = new Set(["type", "name", "_src", "id", "updatedAt", "favorite"]);

  // A login has no type. An entry of a type this page does not know shows each text it holds
  // under the member's own name.
  function fieldsOf(entry) {
    if (entry.type === undefined) return FIELDS.login;
    const known = typeof entry.type === "string" ? FIELDS[entry.type] : undefined;
    if (known) return known;
    return Object.keys(entry).filter((k) => !NOT_FIELDS.has(k)).map((k) => [k, null, k, SECRET_FIELDS.has(k)]);
  }

  // setTimeout fires at once for a delay of 2^31 ms or more, so a long mission is waited out in steps.
  const LONGEST_TIMER_MS = 2 ** 31 - 1;

  let closeTimer = null;

  function fieldRow(label, value, secret) {
    const shown = DOM.elem("span", { class: "m-value", text: secret ? MASK : value });
    const toggle = secret ? DOM.elem("button", { type: "button", text: cvT("mission.page.show", "Show") }) : null;
    if (toggle) {
      toggle.addEventListener("click", () => {
        const reveal = shown.textContent === MASK;
        DOM.setText(shown, reveal ? value : MASK);
        DOM.setText(toggle, reveal ? cvT("mission.page.hide", "Hide") : cvT("mission.page.show", "Show"));
      });
    }
    return DOM.elem("div", { class: "m-field" }, DOM.elem("span", { class: "m-label", text: label }), shown,
      toggle || DOM.elem("span"));
  }

  function itemCard(entry) {
    const card = DOM.elem("li", { class: "m-item" },
      DOM.elem("h3", { text: String(entry.name || cvT("mission.page.noname", "(no name)")) }));
    for (const [field, key, label, secret] of fieldsOf(entry)) {
      const value = entry[field];
      if (typeof value !== "string" || value === "") continue;
      card.appendChild(fieldRow(key ? cvT(key, label) : label, value, secret));
    }
    return card;
  }

  function forget() {
    clearTimeout(closeTimer);
    closeTimer = null;
    DOM.clear($("m-items"));
    DOM.setText($("m-name"), "");
    DOM.setText($("m-left"), "");
    $("m-view").classList.add("hidden");
    $("m-form").classList.remove("hidden");
    $("m-code").value = "";
    $("m-pass").value = "";
  }

  // What the holder is told when the service refuses, in the page's language, from the reply's
  // status and members rather than its English text.
  function refusal(status, reply, retryAfter) {
    if (status === 404) {
      return cvT("mission.page.err.none", "No mission matches this code. It may have ended, or been destroyed after too many wrong passcodes.");
    }
    if (status === 403 && reply.destroyed === true) {
      return cvT("mission.page.err.destroyed", "Wrong passcode. That was the last try: the mission has been destroyed.");
    }
    if (status === 403 && reply.attemptsLeft === 1) {
      return cvT("mission.page.err.last", "Wrong passcode. One more wrong try destroys this mission.");
    }
    if (status === 403 && Number.isInteger(reply.attemptsLeft)) {
      return cvF("mission.page.err.left", "Wrong passcode. {n} more wrong tries destroy this mission.", { n: reply.attemptsLeft });
    }
    if (status === 429) {
      const seconds = Math.max(1, Number.parseInt(retryAfter, 10) || 60);
      return seconds <= 60
        ? cvF("mission.page.err.wait.s", "Too many tries from here. Try again in {n} s.", { n: seconds })
        : cvF("mission.page.err.wait.min", "Too many tries from here. Try again in {n} min.", { n: Math.ceil(seconds / 60) });
    }
    return cvT("mission.page.err.open", "Couldn't open the mission.");
  }

  const told = (message) => Object.assign(new Error(message), { forHolder: true });

  async function post(path, body) {
    let res;
    try {
      res = await fetch(path, {
        method: "POST",
        credentials: "omit",
        headers: { "Content-Type": "application/json", "X-Vault-Request": "1" },
        body: JSON.stringify(body),
      });
    } catch (_) {
      throw told(cvT("mission.page.err.offline", "Couldn't reach the service. Check the connection and try again."));
    }
    let reply = null;
    try { reply = await res.json(); } catch (_) { /* no JSON: the status says enough */ }
    if (!reply || typeof reply !== "object") reply = {};
    if (!res.ok) throw told(refusal(res.status, reply, res.headers.get("Retry-After")));
    return reply;
  }

  // A mission key seals nothing but the copies of entries, so no other kind can be presented under
  // it: copies sealed before entries had a label open in that form too.
  async function openEntryCopy(key, iv, ct) {
    try {
      return await Crypto.decryptItem(key, iv, ct, "entry");
    } catch (_) {
      return Crypto.decryptItem(key, iv, ct);
    }
  }

  async function openMission(code, passcode) {
    const codeHash = await MissionCode.hash(code);
    const params = await post("/api/mission/open/params", { codeHash });
    const keys = await Crypto.deriveKeys(passcode, Crypto.unb64(params.passSalt), params.passIterations);
    const reply = await post("/api/mission/open", { codeHash, passAuthKey: keys.authKeyB64 });
    const raw = await Crypto.unwrapVaultKey(keys.encKey, reply.wrappedKey, reply.wrappedKeyIv);
    const key = await Crypto.importVaultKey(raw);
    raw.fill(0);
    const entries = [];
    for (const item of Array.isArray(reply.items) ? reply.items : []) {
      try {
        const entry = await openEntryCopy(key, item.iv, item.ct);
        if (entry && typeof entry === "object") entries.push(entry);
      } catch (_) { /* an entry that does not open is left out */ }
    }
    return { name: typeof reply.name === "string" ? reply.name : "", expiresAt: Number(reply.expiresAt), entries };
  }

  function show(mission) {
    DOM.setText($("m-name"), mission.name || cvT("mission.page.unnamed", "Mission"));
    DOM.setText($("m-left"), cvF("mission.page.left", "Ends in {t}", { t: MissionCode.fmtLeft(mission.expiresAt - Date.now()) }));
    const list = DOM.clear($("m-items"));
    for (const entry of mission.entries) list.appendChild(itemCard(entry));
    $("m-form").classList.add("hidden");
    $("m-view").classList.remove("hidden");
    // The page forgets the entries when the mission ends, even if it stays open.
    if (mission.expiresAt > Date.now()) forgetAt(mission.expiresAt);
  }

  function forgetAt(endsAt) {
    const left = endsAt - Date.now();
    if (left <= 0) forget();
    else closeTimer = setTimeout(() => forgetAt(endsAt), Math.min(left, LONGEST_TIMER_MS));
  }

  async function submit(ev) {
    ev.preventDefault();
    const error = $("m-error");
    DOM.setText(error, "");
    const code = $("m-code").value;
    const passcode = $("m-pass").value;
    if (!MissionCode.isValid(code)) {
      DOM.setText(error, cvT("mission.page.err.code", "A mission code has 12 letters and digits, like ABCD-EFGH-JKMN."));
      return;
    }
    if (!passcode) {
      DOM.setText(error, cvT("mission.page.err.pass", "Enter the passcode."));
      return;
    }
    const button = $("m-open");
    button.disabled = true;
    try {
      show(await openMission(code, passcode));
      $("m-code").value = MissionCode.format(code);
      $("m-pass").value = "";
    } catch (e) {
      DOM.setText(error, e && e.forHolder ? e.message : cvT("mission.page.err.open", "Couldn't open the mission."));
    } finally {
      button.disabled = false;
    }
  }

  $("m-form").addEventListener("submit", submit);
  $("m-close").addEventListener("click", forget);
  $("m-code").addEventListener("blur", () => {
    const typed = $("m-code").value;
    if (typed) $("m-code").value = MissionCode.format(typed);
  });
})();
