#!/usr/bin/env node
// Lists every English text of the pages and checks that the French table has each one.
//   node scripts/check-translations.mjs          fails (exit 1) on a text without a French entry
//   node scripts/check-translations.mjs --list   prints every text as JSON lines {key, english, where}
//   --ui DIR                                     checks the page sources in DIR instead of ui/ and
//                                                devservice/pages/
// Texts are found in the scripts as cvT/cvF calls and as [key, English] pairs of text tables, and in
// the HTML pages as data-i18n and data-i18n-attr markup. Words in the HTML that carry no key cannot
// be translated, so they fail too, as does one key used for two different English texts.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const UI = process.argv.includes('--ui') ? path.resolve(process.argv[process.argv.indexOf('--ui') + 1]) : path.join(root, 'ui');
// The dev service's own pages (the holder's mission page) use the same table, so they are checked
// with the pages unless another page directory was named.
const SERVICE_PAGES = process.argv.includes('--ui') ? null : path.join(root, 'devservice', 'pages');
const KEY = /^(t\.[0-9a-f]{8}|[a-z][a-z0-9]*(\.[a-z0-9_-]+)+)$/;
const TRANSLATABLE = ['aria-label', 'placeholder', 'title', 'alt', 'aria-description'];
// Text that is the same in every language: symbols, numbers, addresses, format samples.
const NO_WORDS = /^[^A-Za-zÀ-ÿ]*$|^(a-z|A-Z|0-9|Corvane Vault|https:\/\/example\.com|you@example\.com|vault-…|XXXX-XXXX-XXXX-XXXX-…|XXXX-XXXX-XXXX|[\w.+-]+@[\w.-]+)$/;

function scriptFiles() {
  const dirs = [UI, path.join(UI, 'app'), path.join(UI, 'pages'), SERVICE_PAGES].filter((d) => d && fs.existsSync(d));
  return dirs.flatMap((d) => fs.readdirSync(d).filter((f) => f.endsWith('.js') && f !== 'i18n-strings.js').map((f) => path.join(d, f)));
}

// Literals are read by the engine itself, in one empty context.
const literals = vm.createContext({});
const rel = (file) => path.relative(root, file);
const lineOf = (source, index) => source.slice(0, index).split('\n').length;

// The script's tokens that matter here: string literals (quotes, or templates without
// substitutions) with their values, and single punctuation characters. Comments are skipped;
// a template's substitutions are scanned as code.
function tokens(src) {
  const out = [];
  const braces = []; // per open template substitution: the depth of braces inside it
  let i = 0;
  const literal = (q, from) => {
    let k = from + 1;
    while (k < src.length && src[k] !== q) {
      if (src[k] === '\\') k++;
      else if (q !== '`' && src[k] === '\n') return [null, k];
      else if (q === '`' && src[k] === '$' && src[k + 1] === '{') return [null, k];
      k++;
    }
    try { return [vm.runInContext(src.slice(from, k + 1), literals), k + 1]; } catch { return [null, k + 1]; }
  };
  while (i < src.length) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') { i = src.indexOf('\n', i); if (i < 0) break; continue; }
    if (c === '/' && src[i + 1] === '*') { i = src.indexOf('*/', i + 2); if (i < 0) break; i += 2; continue; }
    if (c === "'" || c === '"' || c === '`') {
      const [value, end] = literal(c, i);
      if (value !== null) { out.push({ type: 'str', value, at: i }); i = end; continue; }
      if (c !== '`') { i = end; continue; }
      // A template with substitutions: skip its text up to each ${ and scan the code inside.
      i = end + 2;
      braces.push(0);
      continue;
    }
    if (braces.length && c === '{') braces[braces.length - 1]++;
    if (braces.length && c === '}') {
      if (braces[braces.length - 1] === 0) {
        braces.pop();
        // Back in the template's text: find its end or its next substitution.
        let k = i + 1;
        while (k < src.length && src[k] !== '`' && !(src[k] === '$' && src[k + 1] === '{')) k += src[k] === '\\' ? 2 : 1;
        if (src[k] === '$') { braces.push(0); i = k + 2; } else i = k + 1;
        continue;
      }
      braces[braces.length - 1]--;
    }
    if (!/\s/.test(c)) out.push({ type: 'punct', value: c, at: i });
    i++;
  }
  return out;
}

// A literal or a concatenation of literals starting at token n: [value, next token] or null.
function textAt(toks, n) {
  if (!toks[n] || toks[n].type !== 'str') return null;
  let value = toks[n].value;
  let k = n + 1;
  while (toks[k] && toks[k].value === '+' && toks[k + 1] && toks[k + 1].type === 'str') {
    value += toks[k + 1].value;
    k += 2;
  }
  return [value, k];
}

function fromScript(file, add) {
  const src = fs.readFileSync(file, 'utf8');
  const toks = tokens(src);
  // Every literal that has the shape of a key and is followed by a comma and a text:
  // cvT('k', 'English'), cvF('k', 'English', …) and rows such as ['k', 'English'].
  for (let n = 0; n < toks.length; n++) {
    const t = toks[n];
    if (t.type !== 'str' || !KEY.test(t.value)) continue;
    if (!toks[n + 1] || toks[n + 1].value !== ',') continue;
    const english = textAt(toks, n + 2);
    // Two names in a row (['manifest.iv', 'manifest.ct']) are not a key and its text.
    if (!english || !/[A-Za-z]/.test(english[0]) || KEY.test(english[0])) continue;
    add(t.value, english[0], `${rel(file)}:${lineOf(src, t.at)}`);
  }
}

const decode = (s) => s.replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&nbsp;/g, ' ');
const VOID = new Set(['meta', 'link', 'input', 'br', 'img', 'hr', 'source', 'wbr']);

function attributes(tag) {
  const out = {};
  for (const a of tag.matchAll(/([\w:-]+)(?:="([^"]*)")?/g)) out[a[1].toLowerCase()] = a[2] === undefined ? '' : decode(a[2]);
  return out;
}

function fromHtml(file, add, unmarked) {
  const src = fs.readFileSync(file, 'utf8').replace(/<!--[\s\S]*?-->/g, (c) => c.replace(/[^\n]/g, ' '));
  const stack = []; // open elements: {name, key, text, at}
  const token = /<!doctype[^>]*>|<\/?([a-zA-Z][\w-]*)([^>]*)>|([^<]+)/gi;
  let m;
  while ((m = token.exec(src))) {
    const where = `${rel(file)}:${lineOf(src, m.index)}`;
    if (m[3] !== undefined) {
      const text = decode(m[3]).replace(/\s+/g, ' ').trim();
      const parent = stack[stack.length - 1];
      if (!text || (parent && (parent.name === 'script' || parent.name === 'style'))) continue;
      // Icons hidden from assistive technology and the language button (labelled by the language
      // module) are not texts.
      if (stack.some((e) => e.quiet)) continue;
      const keyed = [...stack].reverse().find((e) => e.key);
      if (keyed) keyed.text += ' ' + text;
      else if (!NO_WORDS.test(text)) unmarked.push(`${where}: "${text}"`);
      continue;
    }
    if (!m[1]) continue;
    const name = m[1].toLowerCase();
    if (m[0].startsWith('</')) {
      while (stack.length) {
        const el = stack.pop();
        if (el.key) add(el.key, el.text.replace(/\s+/g, ' ').trim(), el.at);
        if (el.name === name) break;
      }
      continue;
    }
    const attrs = attributes(m[2]);
    const attrKeys = {};
    for (const part of (attrs['data-i18n-attr'] || '').split(',')) {
      const [attr, key] = part.split(':').map((s) => s && s.trim());
      if (attr && key) attrKeys[attr.toLowerCase()] = key;
    }
    for (const attr of TRANSLATABLE) {
      if (attrs[attr] === undefined || NO_WORDS.test(attrs[attr])) continue;
      if (attrs['data-lang-toggle'] !== undefined) continue; // labelled by the language module
      if (attrKeys[attr]) add(attrKeys[attr], attrs[attr], where);
      else unmarked.push(`${where}: ${attr}="${attrs[attr]}"`);
    }
    // Translating an element replaces its whole content.
    const keyedParent = stack.find((e) => e.key);
    if (keyedParent) unmarked.push(`${where}: <${name}> inside data-i18n="${keyedParent.key}" would be lost`);
    if (VOID.has(name) || m[2].trim().endsWith('/')) continue;
    const quiet = attrs['aria-hidden'] === 'true' || attrs['data-lang-toggle'] !== undefined;
    stack.push({ name, key: attrs['data-i18n'] || null, text: '', at: where, quiet });
  }
}

function collect() {
  const texts = new Map(); // key -> {english, where}
  const clashes = [];
  const add = (key, english, where) => {
    const seen = texts.get(key);
    if (seen && seen.english !== english) clashes.push(`${key}: "${seen.english}" (${seen.where}) and "${english}" (${where})`);
    if (!seen) texts.set(key, { english, where });
  };
  const unmarked = [];
  for (const file of scriptFiles()) fromScript(file, add);
  for (const dir of [UI, SERVICE_PAGES].filter(Boolean)) {
    for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.html'))) fromHtml(path.join(dir, file), add, unmarked);
  }
  return { texts, clashes, unmarked };
}

function frenchTable() {
  const ctx = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(UI, 'i18n-strings.js'), 'utf8') + '\n;this.T = I18N_STRINGS;', ctx);
  return ctx.T.fr;
}

// The {name} placeholders of a text, sorted, so a translation can be checked to keep them.
const placeholders = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((p) => p[1]).sort().join(',');

function main() {
  const { texts, clashes, unmarked } = collect();
  if (process.argv.includes('--list')) {
    for (const [key, { english, where }] of texts) console.log(JSON.stringify({ key, english, where }));
    return 0;
  }
  const fr = frenchTable();
  const missing = [];
  const broken = [];
  for (const [key, { english, where }] of texts) {
    const text = Object.prototype.hasOwnProperty.call(fr, key) ? fr[key] : undefined;
    if (typeof text !== 'string' || !text.trim()) missing.push(`${where}: ${key} "${english}"`);
    else if (placeholders(text) !== placeholders(english)) broken.push(`${key}: "${english}" → "${text}"`);
  }
  const report = [
    ['texts without a French entry', missing],
    ['French entries whose {placeholders} differ from the English', broken],
    ['keys used for two different English texts', clashes],
    ['page texts without a translation key, or markup a translation would replace', unmarked],
  ];
  let failed = false;
  for (const [title, lines] of report) {
    if (!lines.length) continue;
    failed = true;
    console.error(`${title} (${lines.length}):`);
    for (const line of lines) console.error('  ' + line);
  }
  console.log(`${texts.size} texts, ${missing.length} without French`);
  return failed ? 1 : 0;
}

process.exitCode = main();
