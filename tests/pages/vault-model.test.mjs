// The vault page's pure rules, imported straight from its modules: payloads, limits, order, counts,
// initials, confirmation bodies and links made from entry data.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';
import {
  stripItem, validateEntry, sortEntries, countEntries, searchText, searchQuery, avatarClass, avatarLetter, safeUrl, payloadError,
  isKnownType,
} from '../../ui/app/model.js';
import { SearchIndex } from '../../ui/app/search-index.js';
import { parseConfirmBody } from '../../ui/app/feedback.js';
import { shortcutFor, arrowTarget } from '../../ui/app/keyboard.js';

// The page's text helpers, as its first script defines them for every later one.
vm.runInThisContext(fs.readFileSync(new URL('../../ui/i18n.js', import.meta.url), 'utf8'));

const x = (n) => 'x'.repeat(n);

test('save-time limits: the boundary passes, one more is refused with its message', () => {
  const cases = [
    [{ name: x(50) }, null],
    [{ name: x(51) }, 'Name must be 50 characters or less.'],
    [{ name: '' }, 'Name must be 50 characters or less.'],
    [{ type: 'note', name: 'n', notes: x(10000) }, null],
    [{ type: 'note', name: 'n', notes: x(10001) }, 'Note is too long (10,000 characters max).'],
    [{ name: 'n', username: x(201) }, 'Username must be 200 characters or less.'],
    [{ name: 'n', email: x(201) }, 'Email must be 200 characters or less.'],
    [{ name: 'n', url: x(201) }, 'URL must be 200 characters or less.'],
    [{ name: 'n', password: x(128) }, null],
    [{ name: 'n', password: x(129) }, 'Password must be 128 characters or less.'],
    [{ name: 'n', notes: x(301) }, 'Notes must be 300 characters or less.'],
    [{ name: 'n', totp: 'A'.repeat(129) }, 'Authenticator secret is too long.'],
    [{ type: 'identity', name: 'n', notes: x(5000), address1: x(900) }, null],
  ];
  for (const [payload, message] of cases) {
    if (message) assert.throws(() => validateEntry(payload), { message }, JSON.stringify(payload).slice(0, 60));
    else assert.doesNotThrow(() => validateEntry(payload));
  }
});

test('canonical payloads keep their fields in order and drop the rest', () => {
  const login = stripItem({ id: '1', updatedAt: 5, name: 'a', password: 'p', favorite: 1, totp: 'ABC', totpDigits: 6, totpPeriod: 60, totpAlgo: 'SHA1', extra: 'x' });
  assert.deepEqual(Object.keys(login), ['name', 'username', 'email', 'password', 'url', 'notes', 'favorite', 'totp', 'totpPeriod']);
  assert.equal(login.favorite, true);
  assert.deepEqual(stripItem({ type: 'note', name: 'n', notes: 'b', password: 'leak' }), { type: 'note', name: 'n', notes: 'b', favorite: false });
  assert.deepEqual(Object.keys(stripItem({ type: 'identity' })), ['type', 'name', 'fullName', 'email', 'phone', 'company', 'dob',
    'address1', 'address2', 'city', 'state', 'zip', 'country', 'notes', 'favorite']);
  const jwk = { kty: 'EC', d: 'secret' };
  const pk = stripItem({ type: 'passkey', name: 'k', privateKeyJwk: jwk, counter: 7 });
  assert.equal(pk.privateKeyJwk, jwk);
  assert.equal(pk.counter, 7);
  assert.equal(pk.createdAt, 0);
  assert.ok(!('privateKeyJwk' in stripItem({ type: 'passkey', name: 'k' })));
});

test('list order, counters and search text', () => {
  const order = sortEntries([{ name: 'a' }, { name: 'b', favorite: true }, { name: 'a', favorite: true, id: 'mine' }],
    [{ name: 'a', favorite: true, id: 'family' }]);
  assert.deepEqual(order.map((e) => [e.name, !!e.favorite, e.id]),
    [['a', true, 'mine'], ['a', true, 'family'], ['b', true, undefined], ['a', false, undefined]]);
  const names = (list) => sortEntries(list.map((name) => ({ name })), []).map((e) => e.name);
  assert.deepEqual(names(['Note 10', 'note 3', 'Note 2', 'Éclair', 'Zed', 'eagle', 'Note 1']),
    ['eagle', 'Éclair', 'Note 1', 'Note 2', 'note 3', 'Note 10', 'Zed']);
  assert.deepEqual(countEntries([{ name: 'l', favorite: true }, { type: 'note' }, { type: 'identity' }, { type: 'passkey' }, { type: 'future' }]),
    { all: 5, fav: 1, login: 1, note: 1, identity: 1, passkey: 1 });
  const text = searchText({ name: 'Bank', email: 'Me@Mail.example', password: 'hunter2', totp: 'JBSW', rpName: 'RP', dob: '1990' });
  assert.ok(text.includes(searchQuery('Me@mail.example')) && text.includes('rp'));
  assert.ok(!text.includes('hunter2') && !text.includes('jbsw') && !text.includes('1990'));
});

test('search folds accents, case and punctuation, and compares sites without scheme and www', () => {
  const entries = [
    { id: 'hq', name: 'Hydro-Québec', url: 'https://www.hydroquebec.com/login' },
    { id: 'gh', name: 'Code', url: 'github.com' },
    { id: 'cf', name: 'Cœur', notes: 'ÉCOLE  primaire' },
    { id: 'gl', name: 'GitLab', url: 'http://gitlab.example/github' },
  ];
  const cases = [
    ['hydro-quebec', ['hq']],
    ['hydro quebec', ['hq']],
    ['HYDRO–QUÉBEC', ['hq']],
    ['hydroquebec.com', ['hq']],
    ['https://github.com', ['gh']],
    ['https://www.github.com/', ['gh']],
    ['www.github.com', ['gh']],
    ['github', ['gh', 'gl']],
    ['coeur', ['cf']],
    ['ecole primaire', ['cf']],
    ['https', []],
    ['hydro ontario', []],
    // Texts stand apart: the end of one entry and the start of the next never match together.
    ['primaire gitlab', []],
    ['', ['hq', 'gh', 'cf', 'gl']],
  ];
  const index = new SearchIndex(entries);
  for (const [raw, want] of cases) {
    const query = searchQuery(raw);
    assert.deepEqual(index.find(query).map((e) => e.id), want, raw);
    assert.deepEqual(entries.filter((e) => searchText(e).includes(query)).map((e) => e.id), want, raw);
  }
});

test('orders: name, recently used on this device, recently changed; favourites first in each', () => {
  const list = [
    { id: 'a', name: 'Alpha', updatedAt: 100 },
    { id: 'b', name: 'Bravo', updatedAt: 300 },
    { id: 'c', name: 'Charlie', updatedAt: 200, favorite: true },
    { id: 'd', name: 'Delta', updatedAt: 400 },
  ];
  const used = new Map([['a', 50], ['d', 20]]);
  const ids = (sort) => sortEntries(list, [], sort, used).map((e) => e.id).join('');
  assert.equal(ids('name'), 'cabd');
  assert.equal(ids('used'), 'cadb');
  assert.equal(ids('changed'), 'cdba');
  assert.equal(sortEntries(list, []).map((e) => e.id).join(''), 'cabd');
});

test('initial badges', () => {
  assert.deepEqual([avatarLetter(''), avatarLetter(undefined), avatarLetter('  zed'), avatarLetter('éclair'), avatarLetter('🔐 safe')], ['?', '?', 'Z', 'É', '🔐']);
  // h = (h * 31 + code unit) mod 2^32 over the untrimmed name, class c(h mod 8).
  const name = ' Long name with ünïcode 🔐 to overflow 32 bits';
  let ref = 0;
  for (let i = 0; i < name.length; i++) ref = (ref * 31 + name.charCodeAt(i)) % 2 ** 32;
  assert.equal(avatarClass(name), 'c' + (ref % 8));
  assert.equal(avatarClass(''), 'c0');
  assert.equal(avatarClass('a'), 'c1');
});

test('a plain confirmation body becomes lede, note and points', () => {
  const shape = parseConfirmBody('  First line\n  continues here  \n• one\n•two\n\n\n  Second paragraph.\n   • three  ');
  assert.equal(shape.lede, 'First line continues here');
  assert.equal(shape.note, 'Second paragraph.');
  assert.deepEqual(shape.points.map((p) => p.text), ['one', 'two', 'three']);
  assert.ok(shape.points.every((p) => p.tone === undefined));
});

test('links from entry data: absolute http and https only, normalised', () => {
  const cases = [
    ['https://Example.com/a b', 'https://example.com/a%20b'],
    ['  http://host:8080  ', 'http://host:8080/'],
    ['example.com', 'https://example.com/'],
    [' www.Example.org/login?next=1 ', 'https://www.example.org/login?next=1'],
    ['github.com:8443', 'https://github.com:8443/'],
    ['localhost', null],
    ['192.168.1.1', null],
    ['me@example.com', null],
    ['not a site', null],
    ['mailto:me@example.com', null],
    ['ftp://example.com', null],
    ['javascript:alert(1)', null],
    ['', null],
  ];
  for (const [input, want] of cases) assert.equal(safeUrl(input), want, input);
});

test('an entry of an unknown type keeps every field of its payload', () => {
  const card = { id: 'r1', updatedAt: 5, family: true, type: 'card', name: 'Visa', number: '4111', expiry: { m: 1 }, favorite: 0 };
  assert.equal(isKnownType(card), false);
  assert.deepEqual(stripItem({ ...card, favorite: 1 }), { type: 'card', name: 'Visa', number: '4111', expiry: { m: 1 }, favorite: true });
  for (const type of [undefined, 'login', 'note', 'identity', 'passkey']) assert.equal(isKnownType({ type }), true, String(type));
  assert.equal(isKnownType({ type: 'constructor' }), false);
});

test('payload field types: text where text is shown, numbers where numbers are used', () => {
  const cases = [
    [{ name: 'a', username: 'u' }, null],
    [{ name: { x: 1 } }, 'name is not text'],
    [{ name: 'a', password: 5 }, 'password is not text'],
    [{ type: 'note', name: 'a', notes: ['x'] }, 'notes is not text'],
    [{ type: 'note', name: 'a', password: 5 }, null],
    [{ type: 'identity', name: 'a', city: true }, 'city is not text'],
    [{ type: { t: 1 }, name: 'a' }, 'type is not text'],
    [{ name: 'a', totpDigits: '6' }, 'totpDigits is not a number'],
    [{ name: 'a', totp: null, url: undefined }, null],
    [{ type: 'card', name: 'a', number: { any: 'thing' } }, null],
    [{ type: 'card', name: 7 }, 'name is not text'],
    [{ type: 'constructor', name: 'a' }, null],
  ];
  for (const [payload, reason] of cases) assert.equal(payloadError(payload), reason, JSON.stringify(payload));
});

test('keyboard: which shortcut a key asks for, and where an arrow key moves', () => {
  const open = { unlocked: true, dialog: false, offline: false };
  const cases = [
    [{ key: 'f', ctrlKey: true }, open, 'search'],
    [{ key: 'N', ctrlKey: true }, open, 'add'],
    [{ key: 'l', ctrlKey: true }, open, 'lock'],
    [{ key: 'l', ctrlKey: true }, { ...open, dialog: true }, 'lock'],
    [{ key: 'f', ctrlKey: true }, { ...open, dialog: true }, null],
    [{ key: 'n', ctrlKey: true }, { ...open, offline: true }, null],
    [{ key: 'l', ctrlKey: true }, { ...open, unlocked: false }, null],
    [{ key: 'f', ctrlKey: true, shiftKey: true }, open, null],
    [{ key: 'l', ctrlKey: true, altKey: true }, open, null],
    [{ key: 'f' }, open, null],
  ];
  for (const [ev, ctx, want] of cases) assert.equal(shortcutFor(ev, ctx), want, JSON.stringify([ev, ctx]));
  assert.deepEqual(['ArrowRight', 'ArrowLeft', 'Home', 'End', 'ArrowDown', 'Enter'].map((k) => arrowTarget(k, 2, 3, false)), [0, 1, 0, 2, -1, -1]);
  assert.deepEqual(['ArrowDown', 'ArrowUp', 'ArrowRight'].map((k) => arrowTarget(k, -1, 4, true)), [0, 3, -1]);
  assert.equal(arrowTarget('ArrowDown', 0, 0, true), -1);
});
