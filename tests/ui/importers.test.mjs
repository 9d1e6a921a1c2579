// CSV exports of other password managers: the reader, recognition and the mapping of each format.
import test from "node:test";
import assert from "node:assert/strict";
import fc from "fast-check";
import { loadPage } from "./page.mjs";
import fs from "node:fs";
import { parseCsv, genericCsvEntries, importedEntry, sortImport, MAX_CSV_COLUMNS, MAX_CSV_ROWS } from "../../ui/app/transfer.js";

const page = loadPage();
const Importers = page.get("Importers");
const TOTP = page.get("TOTP");
globalThis.cvT ??= page.get("cvT");
globalThis.cvF ??= page.get("cvF");
const plain = (v) => JSON.parse(JSON.stringify(v));
const detect = (text) => plain(Importers.detect(parseCsv(text)));
const login = (o) => ({ name: "", username: "", email: "", password: "", url: "", notes: "", totp: "", favorite: false, ...o });
const note = (name, notes, favorite = false) => ({ type: "note", name, notes, favorite });
const exportFile = (name) => fs.readFileSync(new URL(`./exports/${name}`, import.meta.url), "utf8");
const SECRET = "JBSWY3DPEHPK3PXP";

// Each manager's own export, as the vault stores its rows: codes as the editor stores typed text.
const EXPORTS = [
  ["bitwarden.csv", "Bitwarden", [
    login({ name: "Mastodon", username: "ann@example.com", password: "m4st0d0n!", url: "https://mastodon.example/login",
      notes: "Main account\n\nRecovery: in the safe\nPIN: 4321\n\nhttps://m.example", totp: SECRET, favorite: true }),
    note("Alarm code", "Front door: 1234\nBack door: 5678"),
    note("Visa", "Expires soon\n\ncardholderName: Ann Example\nnumber: 4111111111111111\nexpMonth: 12\nexpYear: 2030"),
    { type: "identity", name: "Passport", fullName: "", email: "", phone: "", company: "", dob: "", address1: "", address2: "", city: "",
      state: "", zip: "", country: "", notes: "Renew in 2030\n\npassportNumber: X1234567", favorite: false },
  ]],
  ["keepassxc.csv", "KeePassXC", [
    login({ name: "Fastmail", username: "ann@example.com", password: "kp-pass-1", url: "https://www.fastmail.com",
      notes: "Work mail\n\nGroup: Root/Email", totp: SECRET, totpDigits: 8, totpPeriod: 60 }),
    login({ name: "Router", username: "admin", password: "kp-pass-2", url: "http://192.168.1.1", notes: "Group: Root" }),
  ]],
  ["protonpass.csv", "Proton Pass", [
    login({ name: "GitHub", username: "ann", email: "ann@example.com", password: "gh-pass-1", url: "https://github.com",
      notes: "Work account", totp: SECRET, totpAlgo: "SHA256" }),
    note("Wi-Fi", "Network: Home\nKey: hunter2"),
    login({ name: "Shopping alias", email: "shop.x1y2@passmail.net" }),
  ]],
  ["1password.csv", "1Password", [
    login({ name: "Bank", username: "carol", password: "op-pass-1", url: "https://bank.example", notes: "Branch 12, teller 3", totp: SECRET, favorite: true }),
  ]],
  ["chrome.csv", "Chrome / Edge / Brave", [
    login({ name: "github.com", username: "ann", password: "ch-pass-1", url: "https://github.com/login" }),
    login({ name: "news.example", username: "eve", password: "ch-pass-2", url: "https://www.news.example/", notes: "Weekly" }),
  ]],
  ["safari.csv", "Safari / iCloud Keychain", [
    login({ name: "github.com (ann)", username: "ann", password: "sf-pass-1", url: "https://github.com/", totp: SECRET }),
  ]],
  ["lastpass.csv", "LastPass", [
    login({ name: "Forum", username: "dan", password: "lp-pass-1", url: "https://forum.example", totp: SECRET, favorite: true }),
    note("Home alarm", "Door code 9876"),
    note("Visa card", "NoteType:Credit Card\nLanguage:en-US\nName on Card:Dan Example\nType:Visa\nNumber:4111111111111111"),
  ]],
  ["nordpass.csv", "NordPass", [
    login({ name: "Git", username: "fay", password: "np-pass-1", url: "https://git.example", notes: "https://git2.example" }),
    note("Locker", "Code 2468"),
    note("Visa", "Cardholder: Fay Example\nNumber: 4111111111111111\nExpiry: 12/30\nSecurity code: 123\nPIN: 9999\nZIP / Postal: 62701"),
    { type: "identity", name: "Home", fullName: "Fay Example", email: "fay@example.com", phone: "555-0100", company: "", dob: "",
      address1: "1 Main St", address2: "Apt 2", city: "Springfield", state: "IL", zip: "62701", country: "US", notes: "", favorite: false },
  ]],
];

const imported = (rows, existing = []) => plain(sortImport(rows, { existing, parseCode: TOTP.parse }));

test("each manager's real export is recognised and imported field for field", () => {
  for (const [file, label, want] of EXPORTS) {
    const found = detect(exportFile(file));
    assert.equal(found && found.label, label, file);
    const { entries, skipped, badCodes } = imported(found.rows);
    assert.deepEqual(entries, want, file);
    assert.deepEqual(badCodes, [], file);
    assert.equal(Object.values(skipped).reduce((a, b) => a + b), 0, file);
  }
  assert.deepEqual(plain(Importers.supported).sort(), EXPORTS.map(([, label]) => label).concat("KeePass").sort());
  // With a byte-order mark in front of the first header name.
  assert.equal(detect("\uFEFF" + exportFile("bitwarden.csv")).label, "Bitwarden");
});

test("an imported code computes what the same text typed into the editor does", async () => {
  const { entries } = imported(detect(exportFile("keepassxc.csv")).rows);
  const stored = entries[0];
  const typed = TOTP.parse("otpauth://totp/Fastmail:ann@example.com?secret=JBSWY3DPEHPK3PXP&period=60&digits=8&issuer=Fastmail");
  const fromStore = TOTP.parse(`otpauth://totp/?secret=${stored.totp}&digits=${stored.totpDigits}&period=${stored.totpPeriod}`);
  const at = 1700000000000;
  assert.equal(await TOTP.code(fromStore, at), await TOTP.code(typed, at));
  assert.equal((await TOTP.code(fromStore, at)).length, 8);
});

test("what an import leaves out is counted by reason, and unreadable codes are named", () => {
  const rows = [
    login({ name: "Fine", password: "p" }),
    login({ name: "", password: "nameless" }),
    login({ name: "N".repeat(51), password: "p" }),
    login({ name: "Long notes", notes: "x".repeat(301) }),
    "not an entry",
    login({ name: "Steam", password: "p", totp: "steam://ABCDEF" }),
    login({ name: "Hotp", password: "p", totp: "otpauth://hotp/x?secret=JBSWY3DP" }),
    login({ name: "Fine", password: "p", favorite: true }),
    login({ name: "Fine", password: "other" }),
  ];
  const existing = [{ id: "1", updatedAt: "t", ...login({ name: "Kept", username: "u" }) }];
  const out = imported([...rows, login({ name: "Kept", username: "u" })], existing);
  assert.deepEqual(out.entries.map((e) => [e.name, e.password, e.totp]),
    [["Fine", "p", ""], ["Steam", "p", ""], ["Hotp", "p", ""], ["Fine", "other", ""]]);
  assert.deepEqual(out.badCodes, ["Steam", "Hotp"]);
  assert.deepEqual(out.skipped, { unreadable: 1, empty: 0, noName: 1, tooLong: 2, present: 2, noRoom: 0 });

  const limited = plain(sortImport(rows.slice(0, 1).concat(rows.slice(8)), { room: 1, parseCode: TOTP.parse, empty: 3 }));
  assert.deepEqual(limited.entries.map((e) => e.password), ["p"]);
  assert.deepEqual(limited.skipped, { unreadable: 0, empty: 3, noName: 0, tooLong: 0, present: 0, noRoom: 1 });
  assert.equal(limited.total, 2);
  // A link whose code is longer than a typed secret may be is kept: the secret is what is stored.
  const longLink = `otpauth://totp/${"L".repeat(120)}?secret=${SECRET}&issuer=${"I".repeat(40)}`;
  assert.equal(imported([login({ name: "Long link", totp: longLink })]).entries[0].totp, SECRET);
});

test("a restore skips entries the vault already holds and adds those that differ", () => {
  const vault = [
    { type: "note", name: "N", notes: "body", favorite: true },
    { type: "identity", name: "Me", fullName: "Ann", email: "", phone: "", company: "", dob: "", address1: "", address2: "", city: "",
      state: "", zip: "", country: "", notes: "", favorite: false },
    { name: "L", username: "u", email: "", password: "p", url: "", notes: "", favorite: false, totp: SECRET, totpDigits: 8 },
    { type: "card", name: "Unknown kind", number: "4111", favorite: false },
  ];
  const existing = vault.map((e, i) => ({ id: String(i), updatedAt: "t", ...e }));
  const again = imported(vault, existing);
  assert.deepEqual(again.entries, []);
  assert.equal(again.skipped.present, 4);
  const changed = imported([{ ...vault[2], totpDigits: 6 }, { ...vault[3], number: "4222" }, { ...vault[0], favorite: false }], existing);
  assert.deepEqual(changed.entries.map((e) => e.name), ["L", "Unknown kind"]);
  assert.equal(changed.skipped.present, 1, "a favourite mark alone is no difference");
});

test("edge cases of recognition and the generic mapping", () => {
  assert.deepEqual(parseCsv("name,url,username,password\n"), [], "header only");
  assert.equal(detect("name,url,username,password,note,extra1\nA,https://a.example,u,p,,x\n").label, "Chrome / Edge / Brave");
  assert.equal(detect("url,username,password,c1,c2,c3,c4\nhttps://a.example,u,p,1,2,3,4\n"), null, "four unknown columns");
  const generic = genericCsvEntries(parseCsv("url,username,password,c1,c2,c3,c4\nhttps://a.example,u,p,1,2,3,4\n"));
  assert.deepEqual(plain(generic), [{ name: "", username: "u", email: "", password: "p", url: "https://a.example", notes: "", favorite: false, totp: "" }]);

  const nord = "name,url,username,password,note,full_name,phone_number,email,address1,address2,city,country,state,zipcode,type\n" +
    "Home,,,,,Ann Example,555,ann@example.com,1 Main St,,Springfield,US,IL,62701,identity\n" +
    "Git,https://git.example,fay,pw7,hi,,,,,,,,,,password\n";
  assert.equal(detect(nord).label, "NordPass");
  assert.deepEqual(plain(genericCsvEntries(parseCsv(nord))), [
    { name: "Git", username: "fay", email: "", password: "pw7", url: "https://git.example", notes: "hi", favorite: false, totp: "" },
    { type: "identity", name: "Home", fullName: "Ann Example", email: "ann@example.com", phone: "555", company: "", dob: "",
      address1: "1 Main St", address2: "", city: "Springfield", state: "IL", zip: "62701", country: "US", notes: "", favorite: false },
  ], "logins first, an identity with an e-mail only once");
  assert.equal(detect("name,url,username,password,note\n,,,,\n").rows.length, 0, "rows without content are dropped");
});

test("the reader: quotes, commas, doubled quotes, line breaks, repeated names and odd line ends", () => {
  const text = "\uFEFFName , URL,Notes,notes\r\n\"a, b\",\"say \"\"hi\"\"\",\"line1\nline2\",later\r\"x\"y,, ,\n\n,\n";
  assert.deepEqual(plain(parseCsv(text)), [
    { name: "a, b", url: 'say "hi"', notes: "later" },
    { name: "x", url: "y", notes: "" },
    { name: "", url: "", notes: "" },
  ]);
  assert.deepEqual(plain(parseCsv('a,__proto__\n1,2\n')), [{ a: "1", ["__proto__"]: "2" }].map((o) => JSON.parse(JSON.stringify(o))));
  assert.equal(Object.getPrototypeOf(parseCsv('a,__proto__\n1,2\n')[0]), Object.prototype);
});

test("a CSV of a shape no export has is refused before its rows are built", () => {
  const wide = Array.from({ length: 131072 }, (_, i) => `c${i}`).join(",") + "\n" + "x\n".repeat(1000);
  const started = Date.now();
  assert.throws(() => parseCsv(wide), /^Error: This CSV has too many columns or rows to import \(at most 64 columns and 5000 rows\)\.$/);
  assert.ok(Date.now() - started < 5000, "refused at once");
  assert.throws(() => parseCsv("a,b\n" + "1,2\n".repeat(MAX_CSV_ROWS + 1)), /too many columns or rows/);
  const header = Array.from({ length: MAX_CSV_COLUMNS }, (_, i) => `c${i}`).join(",");
  assert.equal(parseCsv(header + "\n" + "1\n".repeat(MAX_CSV_ROWS)).length, MAX_CSV_ROWS, "the largest shape is read");
});

test("property: any table of strings written as CSV parses back to itself", () => {
  const cell = fc.string({ unit: fc.constantFrom("a", "Z", " ", ",", '"', "\n", "\r", "é", "🔑", "x") }).map((s) => s.trim());
  const quote = (s) => (/[",\r\n]/.test(s) || s === "" ? `"${s.replace(/"/g, '""')}"` : s);
  const table = fc.integer({ min: 2, max: 5 }).chain((cols) => fc.tuple(
    fc.uniqueArray(fc.stringMatching(/^[a-z][a-z0-9_ ]{0,8}[a-z0-9]$/), { minLength: cols, maxLength: cols }),
    fc.array(fc.array(cell, { minLength: cols, maxLength: cols }), { maxLength: 6 }),
    fc.constantFrom("\n", "\r\n", "\r"),
  ));
  fc.assert(fc.property(table, ([names, rows, eol]) => {
    const text = [names, ...rows].map((r) => r.map(quote).join(",")).join(eol) + eol;
    const want = rows.map((r) => Object.fromEntries(names.map((n, i) => [n, r[i]])));
    assert.deepEqual(plain(parseCsv(text)), want);
  }), { numRuns: 300 });
});

test("JSON import values: aliases, types kept, one-time code settings checked", () => {
  assert.equal(importedEntry(null), null);
  assert.equal(importedEntry("text"), null);
  assert.deepEqual(plain(importedEntry({ title: "T", user: "u", pass: "p", website: "https://w", note: "n", favorite: 1, email: 5 })),
    { name: "T", username: "u", email: "5", password: "p", url: "https://w", notes: "n", favorite: true, totp: "" });
  assert.deepEqual(plain(importedEntry({ type: "note", title: "N", note: "body", password: "dropped" })),
    { type: "note", name: "N", notes: "body", favorite: false });
  assert.deepEqual(plain(importedEntry({ name: "L", totp: "AB", totpDigits: "8", totpPeriod: 1e9, totpAlgo: "MD5" })),
    { name: "L", username: "", email: "", password: "", url: "", notes: "", favorite: false, totp: "AB" }, "bad settings dropped");
  assert.deepEqual(plain(importedEntry({ type: "card", name: "C", number: "4111", id: "x", updatedAt: "t" })),
    { type: "card", name: "C", number: "4111", favorite: false }, "an unknown type is kept as stored");
  assert.equal(importedEntry({ type: "card", name: 5 }), null, "unless it breaks the rules every entry keeps");
});
