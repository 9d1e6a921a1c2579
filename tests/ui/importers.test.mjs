// CSV exports of other password managers: the reader, recognition and the mapping of each format.
import test from "node:test";
import assert from "node:assert/strict";
import fc from "fast-check";
import { loadPage } from "./page.mjs";
import { parseCsv, genericCsvEntries, importedEntry } from "../../ui/app/transfer.js";

const Importers = loadPage().get("Importers");
const plain = (v) => JSON.parse(JSON.stringify(v));
const detect = (text) => plain(Importers.detect(parseCsv(text)));
const login = (o) => ({ name: "", username: "", password: "", url: "", notes: "", totp: "", favorite: false, ...o });

// Header rows as each manager writes them, with one row each.
const FILES = [
  ["Bitwarden",
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n" +
    ",1,login,Mail,hello,,0,\"https://mail.example,https://alt.example\",ann,pw1,otpauth://totp/x?secret=JBSWY3DP\n" +
    ",,note,Alarm,1234,,0,,,,\n",
    [login({ name: "Mail", username: "ann", password: "pw1", url: "https://mail.example", notes: "hello", totp: "otpauth://totp/x?secret=JBSWY3DP", favorite: true }),
      { type: "note", name: "Alarm", notes: "1234", favorite: false }]],
  ["Safari / iCloud Keychain",
    "Title,URL,Username,Password,Notes,OTPAuth\n,https://www.shop.example/login,bob,pw2,n,otpauth://totp/s?secret=AB\n",
    [login({ name: "shop.example", username: "bob", password: "pw2", url: "https://www.shop.example/login", notes: "n", totp: "otpauth://totp/s?secret=AB" })]],
  ["1Password",
    "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\nBank,https://bank.example,carol,pw3,,true,false,money,note 3\n",
    [login({ name: "Bank", username: "carol", password: "pw3", url: "https://bank.example", notes: "note 3", favorite: true })]],
  ["LastPass",
    "url,username,password,totp,extra,name,grouping,fav\nhttps://forum.example,dan,pw4,,,Forum,Social,1\nhttp://sn,,,,secret text,Wifi,Home,0\n",
    [login({ name: "Forum", username: "dan", password: "pw4", url: "https://forum.example", favorite: true }),
      { type: "note", name: "Wifi", notes: "secret text", favorite: false }]],
  ["Chrome / Edge / Brave",
    "name,url,username,password,note\n,https://www.news.example/,eve,pw5,\n",
    [login({ name: "news.example", username: "eve", password: "pw5", url: "https://www.news.example/" })]],
  ["KeePass",
    "\"Account\",\"Login Name\",\"Password\",\"Web Site\",\"Comments\"\n\"Router\",\"admin\",\"pw6\",\"http://192.168.1.1\",\"in the hall\"\n",
    [login({ name: "Router", username: "admin", password: "pw6", url: "http://192.168.1.1", notes: "in the hall" })]],
  ["NordPass",
    "name,url,additional_urls,username,password,note,cardholdername,cardnumber,cvc,pin,expirydate,zipcode,folder,full_name,phone_number,email,address1,address2,city,country,state,type,custom_fields\n" +
    "Git,https://git.example,,fay,pw7,,,,,,,,,,,,,,,,,password,\n",
    [login({ name: "Git", username: "fay", password: "pw7", url: "https://git.example" })]],
];

test("each manager's export is recognised with its label and mapped field for field", () => {
  assert.deepEqual(plain(Importers.supported), FILES.map(([label]) => label).sort((a, b) =>
    Importers.supported.indexOf(a) - Importers.supported.indexOf(b)));
  for (const [label, text, rows] of FILES) {
    const found = detect(text);
    assert.equal(found && found.label, label, label);
    assert.deepEqual(found.rows, rows, label);
  }
  // With a byte-order mark in front of the first header name.
  assert.equal(detect("\uFEFF" + FILES[0][1]).label, "Bitwarden");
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
  assert.equal(importedEntry({ type: "card", name: "C", number: "4111" }).type, undefined, "unknown types become logins");
});
