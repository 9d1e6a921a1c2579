// Emergency access as the page reads the service's lists: which grants open, the relative dates,
// the waiting periods and what is left of records a service sends malformed.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import vm from "node:vm";
import {
  emDateText, canOpenGrant, grantorStatusText, granteeStatusText, chosenWaitDays, emLists, whoOf,
} from "../../ui/app/emergency-model.js";

vm.runInThisContext(fs.readFileSync(new URL("../../ui/i18n.js", import.meta.url), "utf8"));

const NOW = 1_800_000_000_000;
const H = 3600 * 1000;

test("relative dates", () => {
  const cases = [
    [undefined, ""], [null, ""], ["soon", ""],
    [NOW - 1000, "now"], [NOW, "now"],
    [NOW + 1, "within a day"], [NOW + 23 * H, "within a day"], [NOW + 24 * H, "within a day"],
    [NOW + 25 * H, "in 2 days"], [NOW + 7 * 24 * H, "in 7 days"],
  ];
  for (const [ms, text] of cases) assert.equal(emDateText(ms, NOW), text, String(ms));
});

test("a grant opens when approved, or requested and its time has come", () => {
  const cases = [
    [{ status: "approved" }, true],
    [{ status: "requested", unlockAt: NOW - 1000 }, true],
    [{ status: "requested", unlockAt: NOW }, true],
    [{ status: "requested", unlockAt: NOW + 1 }, false],
    [{ status: "requested" }, false],
    [{ status: "requested", unlockAt: "0" }, false],
    [{ status: "active", unlockAt: NOW - 1000 }, false],
    [{ status: "rejected" }, false],
  ];
  for (const [grant, open] of cases) assert.equal(canOpenGrant(grant, NOW), open, JSON.stringify(grant));
});

test("status lines of both sides", () => {
  const requested = { status: "requested", unlockAt: NOW - 1000, waitDays: 3 };
  assert.equal(grantorStatusText(requested, NOW), "Requested access — opens now");
  assert.equal(granteeStatusText(requested, NOW), "Access available");
  const waiting = { status: "requested", unlockAt: NOW + 25 * H, waitDays: 3 };
  assert.equal(grantorStatusText(waiting, NOW), "Requested access — opens in 2 days");
  assert.equal(granteeStatusText(waiting, NOW), "Requested — opens in 2 days");
  assert.equal(grantorStatusText({ status: "approved" }, NOW), "Access granted — they can open your vault");
  assert.equal(grantorStatusText({ status: "active", waitDays: 14 }, NOW), "Armed · 14-day wait");
  assert.equal(granteeStatusText({ status: "active", waitDays: 14 }, NOW), "Available · 14-day wait after you request");
  assert.equal(grantorStatusText({ status: "weird", waitDays: "x" }, NOW), "Armed · 7-day wait");
});

test("waiting period choice and malformed lists", () => {
  for (const [v, d] of [["1", 1], ["30", 30], ["2", 7], ["", 7], [null, 7], ["14", 14]]) assert.equal(chosenWaitDays(v), d, String(v));
  const lists = emLists({
    grantor: [null, 5, { id: "" }, { id: "g1", email: "a@x.io", name: 7, pubKey: 3, status: null }],
    invites: "nope",
    grantee: [{ id: 4, email: "b@x.io", name: "Bea" }],
  });
  assert.deepEqual(lists.grantor.map((g) => [g.id, g.email, g.name, g.pubKey, g.status]), [["g1", "a@x.io", "", null, ""]]);
  assert.deepEqual([lists.invites, lists.incoming], [[], []]);
  assert.equal(whoOf(lists.grantee[0]), "Bea");
  assert.equal(whoOf(lists.grantor[0]), "a@x.io");
  assert.deepEqual(emLists(null), { grantor: [], invites: [], grantee: [], incoming: [] });
});
