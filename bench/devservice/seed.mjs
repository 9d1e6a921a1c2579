// Signs in to a test-mode devservice, sets up a vault and fills it with N records.
// Prints {"token", "masterAuthKey"} as JSON. Usage: node seed.mjs BASE_URL EMAIL N
import { createHash, randomBytes } from 'node:crypto';

const [base, email, countText] = process.argv.slice(2);
const count = Number(countText);
const b64 = (n) => randomBytes(n).toString('base64');

async function call(method, path, token, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'X-Vault-Request': '1', 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(reply)}`);
  return reply;
}

const verifier = randomBytes(32).toString('hex');
const challenge = createHash('sha256').update(verifier).digest('base64url');
const redirect = encodeURIComponent('http://127.0.0.1:9/cb?state=bench');
const signIn = await fetch(
  `${base}/account/ext-auth?redirect=${redirect}&code_challenge=${challenge}&email=${encodeURIComponent(email)}`,
  { redirect: 'manual' });
const code = new URL(signIn.headers.get('location')).searchParams.get('code');
const { token } = await call('POST', '/api/account/app-token', '', { code, verifier, client: 'vault' });

const masterAuthKey = b64(32);
await call('POST', '/api/vault/setup', token, {
  salt: b64(16), iterations: 3, masterAuthKey, wrappedVaultKey: b64(48), wrappedVaultKeyIv: b64(12),
});
// A typical login entry encrypts to a few hundred bytes.
let next = 0;
async function worker() {
  while (next < count) {
    next += 1;
    await call('POST', '/api/vault/items', token, { iv: b64(12), ct: b64(300), masterAuthKey });
  }
}
await Promise.all(Array.from({ length: 8 }, worker));
console.log(JSON.stringify({ token, masterAuthKey }));
