// Lock is one reset: every module that shows or holds vault data registers here what it clears,
// and lock runs them all. A leaf module, so any feature can register without an import circle.

const clearings = [];
let locks = 0;

// `clear` runs at every lock, in registration order, after the keys and records are dropped.
export function onLock(clear) {
  clearings.push(clear);
}

// Runs every registered clearing; one that fails does not keep the others from running.
export function runLockReset() {
  locks++;
  for (const clear of clearings) {
    try {
      clear();
    } catch (e) {
      console.error('[corvane:lock] a clearing failed:', (e && e.message) || e);
    }
  }
}

// Counts locks, so work that started before one can tell that its page is gone.
export const lockCount = () => locks;
