// A lock ends the page's current session of work. Whatever was awaited before it must not reach
// the page after it: no vault or account data drawn, nothing written on the user's behalf. Every
// service call goes through `guard` (see guardService), and so does any other slow wait a view
// writes to the page after.
import { lockCount } from './reset.js';

// A fresh promise each time: one shared pending promise would keep every abandoned continuation
// alive for good.
const never = () => new Promise(() => {});

// Settles as `work` does while no lock came in between; after a lock it never settles, so the
// code after the await never runs.
export function guard(work) {
  const at = lockCount();
  return Promise.resolve(work).then(
    (value) => (lockCount() === at ? value : never()),
    (error) => (lockCount() === at ? Promise.reject(error) : never()));
}

// Puts every asynchronous operation of the service client behind the guard; plain answers
// (isDesktop, isUnreachable, ...) pass as they are.
export function guardService(service) {
  for (const [name, operation] of Object.entries(service)) {
    if (typeof operation !== 'function') continue;
    service[name] = (...args) => {
      const result = operation.apply(service, args);
      return result && typeof result.then === 'function' ? guard(result) : result;
    };
  }
}

// Buttons left busy by work the lock cut short come back for the next session.
export function releaseBusy() {
  for (const el of document.querySelectorAll('[aria-busy="true"]')) {
    el.disabled = false;
    el.removeAttribute('aria-busy');
  }
}
