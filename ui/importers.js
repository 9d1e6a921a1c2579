// CSV exports of other password managers: which one wrote a file, and its rows as entries.
const Importers = (() => {
  "use strict";

  const str = (v) => (v === undefined || v === null ? "" : String(v)).trim();
  const yes = (v, ...truths) => truths.includes(str(v).toLowerCase());
  const kind = (r) => str(r.type).toLowerCase().replace(/[\s_-]/g, "");

  function hostOf(url) {
    const u = str(url);
    try {
      return new URL(u).hostname.replace(/^www\./, "");
    } catch (_) {
      return u;
    }
  }

  // Text parts joined by blank lines, leaving out the empty ones.
  const joined = (...parts) => parts.map(str).filter(Boolean).join("\n\n");

  // A cell that lists addresses, as lines: a JSON array of them, or text split at newlines and commas.
  function addresses(text) {
    const t = str(text);
    try {
      const list = JSON.parse(t);
      if (Array.isArray(list)) return list.map(str).filter(Boolean);
    } catch (_) { /* plain text */ }
    return t.split(/[\r\n,]/).map(str).filter(Boolean);
  }

  // "Label: value" lines for the values that are there.
  const labelled = (pairs) => pairs.filter(([, v]) => str(v) !== "").map(([label, v]) => `${label}: ${str(v)}`).join("\n");

  function login(fields) {
    return {
      name: fields.name, username: fields.username, email: fields.email || "", password: fields.password, url: fields.url,
      notes: fields.notes, totp: fields.totp || "", favorite: !!fields.favorite,
    };
  }

  function note(fields) {
    return { type: "note", name: fields.name, notes: fields.notes, favorite: !!fields.favorite };
  }

  function identity(fields) {
    return {
      type: "identity", name: fields.name, fullName: fields.fullName || "", email: fields.email || "", phone: fields.phone || "",
      company: "", dob: "", address1: fields.address1 || "", address2: fields.address2 || "", city: fields.city || "",
      state: fields.state || "", zip: fields.zip || "", country: fields.country || "", notes: fields.notes, favorite: !!fields.favorite,
    };
  }

  // A payment card has no type of its own here: it is kept whole as a note of labelled fields.
  const card = (r) => labelled([
    [cvT("imp.card.holder", "Cardholder"), r.holder], [cvT("imp.card.number", "Number"), r.number],
    [cvT("imp.card.expiry", "Expiry"), r.expiry], [cvT("imp.card.cvc", "Security code"), r.cvc], [cvT("imp.card.pin", "PIN"), r.pin],
    [cvT("imp.card.zip", "ZIP / Postal"), r.zip],
  ]);

  // Tested in this order against the header names; the first that passes wins. KeePassXC's export
  // (Group, Title, Username, Password, URL, Notes, TOTP, …) and Safari's (Title, URL, Username,
  // Password, Notes, OTPAuth) would pass the looser tests below them, so they come first; Safari's
  // steps aside for 1Password's Archived and Tags columns. Proton Pass carries name, note and
  // username too, so it is tried before NordPass.
  const FORMATS = Object.freeze([
    {
      id: "bitwarden",
      label: "Bitwarden",
      test: (h) => h.has("login_password") || (h.has("login_username") && h.has("name")),
      map: (r) => {
        const [url = "", ...moreUrls] = addresses(r.login_uri);
        const fields = {
          name: str(r.name), username: str(r.login_username), password: str(r.login_password),
          url, notes: joined(r.notes, r.fields, moreUrls.join("\n")), totp: str(r.login_totp),
          favorite: yes(r.favorite, "1", "true"),
        };
        const type = kind(r);
        if (type === "note" || type === "card") return note(fields);
        if (type === "identity") return identity(fields);
        return login(fields);
      },
    },
    {
      id: "keepassxc",
      label: "KeePassXC",
      test: (h) => ["group", "title", "username", "password", "url", "notes"].every((n) => h.has(n)),
      map: (r) => login({
        name: str(r.title), username: str(r.username), password: str(r.password), url: str(r.url),
        notes: joined(r.notes, str(r.group) && `${cvT("imp.group", "Group")}: ${str(r.group)}`), totp: str(r.totp), favorite: false,
      }),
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
      id: "protonpass",
      label: "Proton Pass",
      test: (h) => ["type", "name", "note", "totp", "vault"].every((n) => h.has(n)),
      map: (r) => {
        const fields = {
          name: str(r.name), username: str(r.username), email: str(r.email), password: str(r.password), url: str(r.url),
          notes: str(r.note), totp: str(r.totp), favorite: false,
        };
        return kind(r) === "note" ? note(fields) : login(fields);
      },
    },
    {
      id: "nordpass",
      label: "NordPass",
      test: (h) => h.has("cardholdername") || (h.has("name") && h.has("note") && h.has("username")),
      map: (r) => {
        const type = kind(r);
        const name = str(r.name);
        if (type === "note") return note({ name, notes: str(r.note) });
        if (type === "creditcard") {
          return note({
            name,
            notes: joined(card({ holder: r.cardholdername, number: r.cardnumber, expiry: r.expirydate, cvc: r.cvc, pin: r.pin, zip: r.zipcode }), r.note),
          });
        }
        if (type === "identity") {
          return identity({
            name: name || str(r.full_name), fullName: str(r.full_name), email: str(r.email), phone: str(r.phone_number),
            address1: str(r.address1), address2: str(r.address2), city: str(r.city), state: str(r.state), zip: str(r.zipcode),
            country: str(r.country), notes: str(r.note),
          });
        }
        return login({
          name, username: str(r.username), email: str(r.email), password: str(r.password), url: str(r.url),
          notes: joined(r.note, addresses(r.additional_urls).join("\n")), favorite: false,
        });
      },
    },
  ].map(Object.freeze));

  const supported = Object.freeze(FORMATS.map((f) => f.label));

  const headerName = (name) => String(name).replace(/^\uFEFF/, "").trim().toLowerCase();
  const CONTENT = ["name", "username", "email", "password", "url", "notes", "fullName", "phone", "address1"];
  const hasContent = (e) => CONTENT.some((f) => str(e[f]) !== "");

  // rows: objects from header name to value, as the CSV reader gives them. `empty` counts the rows
  // left out because nothing of them was kept.
  function detect(rows) {
    if (!Array.isArray(rows) || rows.length === 0) return null;
    const names = Object.keys(rows[0] || {});
    const header = new Set(names.map(headerName));
    const format = FORMATS.find((f) => f.test(header));
    if (!format) return null;
    // Rows from the CSV reader are keyed by such names already; others are keyed again.
    const byName = names.every((k) => headerName(k) === k) ? (r) => r : (r) => {
      const out = {};
      for (const k of names) {
        Object.defineProperty(out, headerName(k), { value: r[k], enumerable: true, writable: true, configurable: true });
      }
      return out;
    };
    const mapped = rows.map((r) => format.map(byName(r || {})));
    const kept = mapped.filter(hasContent);
    return { id: format.id, label: format.label, rows: kept, empty: mapped.length - kept.length };
  }

  return Object.freeze({ FORMATS, supported, detect, hostOf });
})();
