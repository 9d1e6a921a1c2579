// CSV exports of other password managers: which one wrote a file, and its rows as entries.
const Importers = (() => {
  "use strict";

  const str = (v) => (v === undefined || v === null ? "" : String(v)).trim();
  const yes = (v, ...truths) => truths.includes(str(v).toLowerCase());

  function hostOf(url) {
    const u = str(url);
    try {
      return new URL(u).hostname.replace(/^www\./, "");
    } catch (_) {
      return u;
    }
  }

  function login(fields) {
    return {
      name: fields.name, username: fields.username, password: fields.password, url: fields.url,
      notes: fields.notes, totp: fields.totp || "", favorite: !!fields.favorite,
    };
  }

  function note(fields) {
    return { type: "note", name: fields.name, notes: fields.notes, favorite: !!fields.favorite };
  }

  // Tested in this order against the header names; the first that passes wins. Safari's export
  // (Title, URL, Username, Password, Notes, OTPAuth) would pass the 1Password and Chrome tests, so it
  // is tried before them and steps aside for 1Password's Archived and Tags columns.
  const FORMATS = Object.freeze([
    {
      id: "bitwarden",
      label: "Bitwarden",
      test: (h) => h.has("login_password") || (h.has("login_username") && h.has("name")),
      map: (r) => {
        const fields = {
          name: str(r.name), username: str(r.login_username), password: str(r.login_password),
          url: str(str(r.login_uri).split(/[\r\n,]/)[0]), notes: str(r.notes), totp: str(r.login_totp),
          favorite: yes(r.favorite, "1", "true"),
        };
        return yes(r.type, "note") ? note(fields) : login(fields);
      },
    },
    {
      id: "safari",
      label: "Safari / iCloud Keychain",
      test: (h) => h.has("title") && h.has("username") && h.has("password") && !h.has("grouping") && !h.has("archived") && !h.has("tags"),
      map: (r) => login({
        name: str(r.title) || hostOf(r.url), username: str(r.username), password: str(r.password), url: str(r.url),
        notes: str(r.notes), totp: str(r.otpauth), favorite: false,
      }),
    },
    {
      id: "1password",
      label: "1Password",
      test: (h) => h.has("title") && h.has("url") && (h.has("otpauth") || h.has("archived") || h.has("tags")),
      map: (r) => login({
        name: str(r.title), username: str(r.username), password: str(r.password), url: str(r.url),
        notes: str(r.notes), totp: str(r.otpauth), favorite: yes(r.favorite, "true", "1"),
      }),
    },
    {
      id: "lastpass",
      label: "LastPass",
      test: (h) => h.has("grouping") || (h.has("extra") && h.has("name") && h.has("url")),
      map: (r) => {
        const secureNote = yes(r.url, "http://sn");
        const fields = {
          name: str(r.name), username: str(r.username), password: str(r.password), url: secureNote ? "" : str(r.url),
          notes: str(r.extra), totp: str(r.totp), favorite: str(r.fav) === "1",
        };
        return secureNote ? note(fields) : login(fields);
      },
    },
    {
      id: "chrome",
      label: "Chrome / Edge / Brave",
      test: (h) => h.has("url") && h.has("username") && h.has("password") && h.size <= 6,
      map: (r) => login({
        name: str(r.name) || hostOf(r.url), username: str(r.username), password: str(r.password), url: str(r.url),
        notes: str(r.note) || str(r.notes), favorite: false,
      }),
    },
    {
      id: "keepass",
      label: "KeePass",
      test: (h) => h.has("login name") || (h.has("account") && h.has("web site")),
      map: (r) => login({
        name: str(r.account) || str(r.title), username: str(r["login name"]) || str(r.username), password: str(r.password),
        url: str(r["web site"]) || str(r.url), notes: str(r.comments) || str(r.notes), favorite: false,
      }),
    },
    {
      id: "nordpass",
      label: "NordPass",
      test: (h) => h.has("cardholdername") || (h.has("name") && h.has("note") && h.has("username")),
      map: (r) => {
        const fields = {
          name: str(r.name), username: str(r.username), password: str(r.password), url: str(r.url),
          notes: str(r.note), favorite: false,
        };
        return yes(r.type, "note") ? note(fields) : login(fields);
      },
    },
  ].map(Object.freeze));

  const supported = Object.freeze(FORMATS.map((f) => f.label));

  const headerName = (name) => String(name).replace(/^\uFEFF/, "").trim().toLowerCase();
  const hasContent = (e) => ["name", "username", "password", "url", "notes"].some((f) => str(e[f]) !== "");

  // rows: objects from header name to value, as the CSV reader gives them.
  function detect(rows) {
    if (!Array.isArray(rows) || rows.length === 0) return null;
    const byName = rows.map((r) => {
      const out = {};
      for (const [k, v] of Object.entries(r || {})) {
        Object.defineProperty(out, headerName(k), { value: v, enumerable: true, writable: true, configurable: true });
      }
      return out;
    });
    const header = new Set(Object.keys(byName[0]));
    const format = FORMATS.find((f) => f.test(header));
    if (!format) return null;
    return { id: format.id, label: format.label, rows: byName.map(format.map).filter(hasContent) };
  }

  return Object.freeze({ FORMATS, supported, detect, hostOf });
})();
