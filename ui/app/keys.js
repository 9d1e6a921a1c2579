// Which held vault key opens data tagged with a key generation (the current one, or the previous
// one while a rotation's attachments catch up).
import { state } from './state.js';

export const genOf = (g) => (Number.isInteger(g) ? g : 0);

export function keyForGen(gen) {
  const g = genOf(gen);
  if (g === state.keyGen) return state.vaultKey;
  if (state.prevVaultKey && g === state.prevKeyGen) return state.prevVaultKey;
  return null;
}

export function keysForGen(gen) {
  const keys = [];
  for (const k of [keyForGen(gen), state.vaultKey, state.prevVaultKey]) {
    if (k && !keys.includes(k)) keys.push(k);
  }
  return keys;
}

export async function tryDecrypt(gen, decrypt) {
  for (const key of keysForGen(gen)) {
    try { return { value: await decrypt(key), key }; } catch (_) { /* next key */ }
  }
  return null;
}
