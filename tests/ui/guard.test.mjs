// The lock guard: work awaited across a lock never settles into the code after the await.
import test from "node:test";
import assert from "node:assert/strict";
import { runLockReset } from "../../ui/app/reset.js";
import { guard, guardService } from "../../ui/app/guard.js";

const SETTLE_MS = 50;
const outcome = (promise) => Promise.race([
  promise.then((value) => ({ value }), (error) => ({ error: error.message })),
  new Promise((resolve) => setTimeout(() => resolve("pending"), SETTLE_MS)),
]);
const held = () => { let resolve, reject; const promise = new Promise((a, b) => { resolve = a; reject = b; }); return { promise, resolve, reject }; };

test("work that settles with no lock in between passes unchanged", async () => {
  assert.deepEqual(await outcome(guard(Promise.resolve(7))), { value: 7 });
  assert.deepEqual(await outcome(guard(Promise.reject(new Error("refused")))), { error: "refused" });
  assert.deepEqual(await outcome(guard(3)), { value: 3 });
});

test("after a lock, neither an answer nor a failure comes through", async () => {
  for (const settle of ["resolve", "reject"]) {
    const reply = held();
    const guarded = guard(reply.promise);
    runLockReset();
    reply[settle](settle === "reject" ? new Error("late") : "late");
    assert.equal(await outcome(guarded), "pending", settle);
  }
});

test("work begun after the lock belongs to the next session", async () => {
  runLockReset();
  const reply = held();
  const guarded = guard(reply.promise);
  reply.resolve("fresh");
  assert.deepEqual(await outcome(guarded), { value: "fresh" });
});

test("the guarded service client holds back replies across a lock and leaves plain answers alone", async () => {
  const reply = held();
  const service = { slow: () => reply.promise, fast: async () => "now", isOffline: () => false };
  guardService(service);
  assert.equal(service.isOffline(), false);
  assert.deepEqual(await outcome(service.fast()), { value: "now" });
  const pending = service.slow();
  runLockReset();
  reply.resolve({ code: "123-456" });
  assert.equal(await outcome(pending), "pending");
});
