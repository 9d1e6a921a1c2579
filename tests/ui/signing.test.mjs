// Signed hand-outs: a signature verifies only for exactly the hand-out its giver signed, under the
// giver's key, and the signed bytes are framed so that no field can borrow from the next.
import test from "node:test";
import assert from "node:assert/strict";
import nodeCrypto from "node:crypto";
import { loadPage } from "./page.mjs";

globalThis.Crypto = loadPage().get("Crypto");
const {
  generateSigningKey, importSigningPrivate, signingKeyMatches, familyHandout, grantHandout, signHandout, verifyHandout,
} = await import("../../ui/app/signing.js");

const WRAPPED = Buffer.alloc(256, 7).toString("base64");
const OTHER_WRAPPED = Buffer.alloc(256, 8).toString("base64");
const FAMILY = { giver: "Ana@Example.com", receiver: "ben@example.com", ownerId: 4, keyGen: 2, wrappedKey: WRAPPED };
const GRANT = { grantor: "ana@example.com", grantee: "ben@example.com", grantId: "g1", keyGen: 2, wrappedKey: WRAPPED };

test("a hand-out verifies as signed, and not once anything that names it differs", async () => {
  const mine = await generateSigningKey();
  const theirs = await generateSigningKey();
  const key = await importSigningPrivate(mine.privateBytes);
  const signature = await signHandout(key, familyHandout(FAMILY));
  assert.equal(Buffer.from(signature, "base64").length, 64);

  // Node's own Ed25519 agrees on the signed bytes.
  const spki = Buffer.concat([Buffer.from("302a300506032b6570032100", "hex"), Buffer.from(mine.publicB64, "base64")]);
  const { context, fields } = familyHandout(FAMILY);
  assert.ok(nodeCrypto.verify(null, Crypto.joinFields([context, ...fields]),
    nodeCrypto.createPublicKey({ key: spki, format: "der", type: "spki" }), Buffer.from(signature, "base64")));

  assert.equal(await verifyHandout(mine.publicB64, signature, familyHandout(FAMILY)), true);
  assert.equal(await verifyHandout(mine.publicB64, signature, familyHandout({ ...FAMILY, giver: "ana@EXAMPLE.com" })), true,
    "addresses compare without case");
  const refused = [
    ["another signer's key", theirs.publicB64, familyHandout(FAMILY)],
    ["another giver", mine.publicB64, familyHandout({ ...FAMILY, giver: "eve@example.com" })],
    ["another receiver", mine.publicB64, familyHandout({ ...FAMILY, receiver: "eve@example.com" })],
    ["another family", mine.publicB64, familyHandout({ ...FAMILY, ownerId: 5 })],
    ["another generation", mine.publicB64, familyHandout({ ...FAMILY, keyGen: 3 })],
    ["other wrapped bytes", mine.publicB64, familyHandout({ ...FAMILY, wrappedKey: OTHER_WRAPPED })],
    ["a grant with the same fields", mine.publicB64, grantHandout(GRANT)],
  ];
  for (const [what, pub, handout] of refused) assert.equal(await verifyHandout(pub, signature, handout), false, what);
});

test("fields are framed: moving bytes from one field to the next changes what is signed", async () => {
  const a = Crypto.joinFields(["ab", "c"]);
  const b = Crypto.joinFields(["a", "bc"]);
  assert.notDeepEqual(a, b);
  assert.deepEqual([...Crypto.joinFields(["é", new Uint8Array([9])])], [0, 0, 0, 2, 0xc3, 0xa9, 0, 0, 0, 1, 9]);
});

test("anything that is not a valid signature verifies nothing", async () => {
  const mine = await generateSigningKey();
  const key = await importSigningPrivate(mine.privateBytes);
  const signature = await signHandout(key, grantHandout(GRANT));
  const garbage = [
    [mine.publicB64, null], [mine.publicB64, undefined], [mine.publicB64, ""], [mine.publicB64, "not base64!"],
    [mine.publicB64, Buffer.alloc(64).toString("base64")], [null, signature], ["AAAA", signature],
  ];
  for (const [pub, sig] of garbage) assert.equal(await verifyHandout(pub, sig, grantHandout(GRANT)), false, `${pub} ${sig}`);
});

test("a served public signing key is checked against the private key", async () => {
  const mine = await generateSigningKey();
  const theirs = await generateSigningKey();
  assert.equal(await signingKeyMatches(mine.publicB64, mine.privateBytes), true);
  assert.equal(await signingKeyMatches(theirs.publicB64, mine.privateBytes), false);
  assert.equal(await signingKeyMatches(null, mine.privateBytes), false);
  assert.equal(await signingKeyMatches(mine.publicB64, new Uint8Array(48)), false);
});
