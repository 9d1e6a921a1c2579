import test from "node:test";
import assert from "node:assert/strict";
import { loadPage } from "./page.mjs";

const TOTP = loadPage().get("TOTP");
const plain = (v) => JSON.parse(JSON.stringify(v));

function base32(text) {
  const A = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const b of Buffer.from(text)) bits += b.toString(2).padStart(8, "0");
  let out = "";
  for (let i = 0; i < bits.length; i += 5) out += A[parseInt(bits.slice(i, i + 5).padEnd(5, "0"), 2)];
  return out;
}

test("RFC 6238 test vectors", async () => {
  const seeds = {
    SHA1: "12345678901234567890",
    SHA256: "12345678901234567890123456789012",
    SHA512: "1234567890123456789012345678901234567890123456789012345678901234",
  };
  const vectors = [
    [59, "94287082", "46119246", "90693936"],
    [1111111109, "07081804", "68084774", "25091201"],
    [1111111111, "14050471", "67062674", "99943326"],
    [1234567890, "89005924", "91819424", "93441116"],
    [2000000000, "69279037", "90698825", "38618901"],
    [20000000000, "65353130", "77737706", "47863826"],
  ];
  for (const [seconds, ...codes] of vectors) {
    for (const [i, algorithm] of ["SHA1", "SHA256", "SHA512"].entries()) {
      const conf = { secret: base32(seeds[algorithm]), digits: 8, period: 30, algorithm };
      assert.equal(await TOTP.code(conf, seconds * 1000), codes[i], `${algorithm} at ${seconds}`);
    }
  }
  // Six digits keep leading zeros.
  assert.equal(await TOTP.code({ secret: base32(seeds.SHA1), digits: 6, period: 30, algorithm: "SHA1" }, 1111111109000), "081804");
});

test("setup keys are normalised", () => {
  const key = "JBSWY3DPEHPK3PXP";
  assert.equal(TOTP.normalizeSecret("jbsw y3dp-ehpk\t3pxp=="), key);
  assert.equal(TOTP.parse("jbsw y3dp ehpk 3pxp").secret, key);
  assert.equal(TOTP.parse("  JBSWY3DPEHPK3PXP=  ").secret, key);
  assert.deepEqual(plain(TOTP.parse(key)), { secret: key, digits: 6, period: 30, algorithm: "SHA1", issuer: "", label: "" });
  for (const bad of ["", null, undefined, "   ", "JBSWY3DP1HPK", "JBSW0Y3D", "JBSWY8DP", "JB=SWY3DP", "jbsw!y3dp"]) {
    assert.equal(TOTP.parse(bad), null, String(bad));
    assert.equal(TOTP.isValid(bad), false);
  }
});

test("otpauth links", () => {
  const s = "secret=JBSWY3DPEHPK3PXP";
  const cases = [
    [`otpauth://totp/ACME%20Co:ann%40x.com?${s}&issuer=ACME%20Co&digits=8&period=60&algorithm=sha-256`,
      { digits: 8, period: 60, algorithm: "SHA256", issuer: "ACME Co", label: "ACME Co:ann@x.com" }],
    [`OTPAUTH://TOTP/x?${s}&digits=10&period=300&algorithm=MD5`, { digits: 6, period: 30, algorithm: "SHA1" }],
    [`otpauth://totp/x?${s}&digits=0&period=abc`, { digits: 6, period: 30 }],
    [`otpauth://totp/x?${s}&digits=7&period=5&algorithm=SHA512`, { digits: 7, period: 5, algorithm: "SHA512" }],
  ];
  for (const [link, expected] of cases) {
    const conf = TOTP.parse(link);
    assert.equal(conf.secret, "JBSWY3DPEHPK3PXP", link);
    for (const [k, v] of Object.entries(expected)) assert.equal(conf[k], v, `${k} of ${link}`);
  }
  for (const bad of [`otpauth://hotp/x?${s}`, "otpauth://totp/x?issuer=a", "otpauth://totp/x?secret=ABC1", "otpauth://%zz"]) {
    assert.equal(TOTP.parse(bad), null, bad);
  }
});

test("seconds remaining and the period boundary", async () => {
  const conf = TOTP.parse("JBSWY3DPEHPK3PXP");
  assert.equal(TOTP.remaining(conf, 60000), 30);
  assert.equal(TOTP.remaining(conf, 60001), 30);
  assert.equal(TOTP.remaining(conf, 89999), 1);
  assert.equal(TOTP.remaining(conf, 75000), 15);
  assert.notEqual(await TOTP.code(conf, 59999), await TOTP.code(conf, 60000));
  await assert.rejects(TOTP.code({ ...conf, secret: "1" }, 0), { message: "Invalid TOTP secret" });
});
