// Password strength: counts the guesses an attacker needs by splitting the
// password into its cheapest sequence of recognisable pieces. Also the
// passphrase generator, which shares the word list.

const PwStrength = (() => {
  "use strict";

  const MIN_MASTER_GUESSES_LOG10 = 12;
  const DICT_SIZE = 40000;
  const COMMON = Object.freeze(("password 123456 123456789 12345678 12345 qwerty abc123 111111 123123 1234567890 " +
    "letmein welcome monkey dragon football baseball iloveyou admin login master princess sunshine shadow superman " +
    "trustno1 batman passw0rd starwars whatever qazwsx zaq12wsx michael jennifer jordan harley ranger hunter buster " +
    "soccer hockey killer george andrew charlie thomas robert daniel summer winter spring autumn secret freedom ninja " +
    "azerty qwertz motdepasse soleil corvane vault bitwarden nordpass lastpass keepass 1password changeme default test " +
    "temp guest root user demo sample example internet computer samsung google apple facebook amazon chocolate cookie " +
    "pepper ginger tigger purple orange yellow silver golden diamond phoenix matrix maverick gandalf legolas pokemon " +
    "minecraft fortnite liverpool chelsea arsenal barcelona montreal quebec canada toronto ottawa laval sherbrooke " +
    "gatineau trudeau poutine").split(" "));
  const LEET = Object.freeze({
    4: "a", "@": "a", 8: "b", "(": "c", 3: "e", 6: "g", 1: "l", "!": "i", 0: "o", 5: "s", $: "s", 7: "t", "+": "t", 2: "z",
  });
  const KEYBOARD_ROWS = Object.freeze([
    "`1234567890-=", "qwertyuiop[]\\", "asdfghjkl;'", "zxcvbnm,./",
    "~!@#$%^&*()_+", "QWERTYUIOP{}|", "ASDFGHJKL:\"", "ZXCVBNM<>?",
  ]);
  const BANDS = Object.freeze([
    { min: 0, score: 0, label: cvT("t.b81eb870", "Very weak") },
    { min: 6, score: 1, label: cvT("t.8bfada82", "Weak") },
    { min: 9, score: 2, label: cvT("t.64b98589", "Fair") },
    { min: 12, score: 3, label: cvT("t.cf846870", "Strong") },
    { min: 16, score: 4, label: cvT("t.ad36d65d", "Very strong") },
  ]);
  const KIND_NAMES = {
    "common password": cvT("t.57c8330c", "common password"),
    "dictionary word": cvT("t.27a221dc", "dictionary word"),
    digits: cvT("t.1cc8d40e", "digits"),
    sequence: cvT("t.92504616", "sequence"),
    repeat: cvT("t.c0ac4842", "repeat"),
    "keyboard pattern": cvT("t.417d1796", "keyboard pattern"),
  };

  const commonRank = new Map(COMMON.map((w, i) => [w, i + 1]));
  const neighbours = new Set();
  for (const row of KEYBOARD_ROWS) {
    for (let i = 1; i < row.length; i++) {
      neighbours.add(row[i - 1] + row[i]);
      neighbours.add(row[i] + row[i - 1]);
    }
  }

  let dictionary = null;
  let longestWord = 0;
  function dict() {
    if (dictionary === null && typeof WORDLIST !== "undefined" && Array.isArray(WORDLIST)) {
      dictionary = new Set(WORDLIST);
      for (const w of dictionary) longestWord = Math.max(longestWord, w.length);
    }
    return dictionary || new Set();
  }

  // Lower-cases one code unit at a time so positions line up with the typed text.
  function lowerCopy(s) {
    let out = "";
    for (const ch of s.split("")) {
      const l = ch.toLowerCase();
      out += l.length === 1 ? l : ch;
    }
    return out;
  }

  function substitute(s) {
    let out = "";
    for (const ch of s) out += Object.prototype.hasOwnProperty.call(LEET, ch) ? LEET[ch] : ch;
    return out;
  }

  // Each matcher pushes {i, j, guesses, kind, leet} with j the last position covered.
  function matchWords(lower, out) {
    const words = dict();
    const sub = substitute(lower);
    // No span longer than the longest listed text can match.
    const longest = Math.max(longestWord, ...COMMON.map((w) => w.length));
    const lookUp = (text, i, j, leet) => {
      const rank = commonRank.get(text);
      if (rank !== undefined) out.push({ i, j, guesses: rank, kind: "common password", leet });
      else if (words.has(text)) out.push({ i, j, guesses: DICT_SIZE, kind: "dictionary word", leet });
    };
    for (let i = 0; i < lower.length; i++) {
      for (let j = i + 2; j < lower.length && j - i < longest; j++) {
        const plain = lower.slice(i, j + 1);
        lookUp(plain, i, j, false);
        const swapped = sub.slice(i, j + 1);
        if (swapped !== plain) lookUp(swapped, i, j, true);
      }
    }
  }

  function matchPhrases(lower, out) {
    const runs = [];
    for (const m of lower.matchAll(/[a-z]+/g)) {
      for (let k = 0; k < m[0].length; k += 12) {
        const len = Math.min(12, m[0].length - k);
        if (len >= 3) runs.push({ i: m.index + k, j: m.index + k + len - 1 });
      }
    }
    if (runs.length < 2) return;
    if (!runs.slice(1).every((r) => !/[a-z]/.test(lower[r.i - 1]))) return;
    for (const r of runs) out.push({ i: r.i, j: r.j, guesses: DICT_SIZE, kind: "dictionary word", leet: false });
  }

  function isStepRun(s) {
    if (s.length < 3) return false;
    const step = s.charCodeAt(1) - s.charCodeAt(0);
    if (step !== 1 && step !== -1) return false;
    for (let k = 2; k < s.length; k++) if (s.charCodeAt(k) - s.charCodeAt(k - 1) !== step) return false;
    return true;
  }

  function matchDigits(password, out) {
    for (const m of password.matchAll(/[0-9]+/g)) {
      const run = m[0];
      let guesses;
      if (run.length === 4 && /^(19|20)/.test(run)) guesses = 120;
      else if (isStepRun(run) || /^(.)\1*$/.test(run)) guesses = 10 * run.length;
      else guesses = 10 ** run.length;
      out.push({ i: m.index, j: m.index + run.length - 1, guesses, kind: "digits", leet: false });
    }
  }

  function matchSequences(lower, out) {
    let i = 0;
    while (i < lower.length) {
      let j = i + 1;
      const step = j < lower.length ? lower.charCodeAt(j) - lower.charCodeAt(i) : 0;
      if (step === 1 || step === -1) {
        while (j + 1 < lower.length && lower.charCodeAt(j + 1) - lower.charCodeAt(j) === step) j++;
        const len = j - i + 1;
        if (len >= 3 && /^[a-z]+$/.test(lower.slice(i, j + 1))) {
          out.push({ i, j, guesses: 52 * len, kind: "sequence", leet: false });
        }
        i = j + 1;
      } else {
        i = j;
      }
    }
  }

  function matchRepeats(lower, out) {
    let i = 0;
    while (i < lower.length) {
      let unit = 0;
      for (let len = 1; i + 2 * len <= lower.length; len++) {
        if (lower.startsWith(lower.slice(i, i + len), i + len)) { unit = len; break; }
      }
      if (!unit) { i++; continue; }
      const text = lower.slice(i, i + unit);
      let reps = 2;
      while (lower.startsWith(text, i + reps * unit)) reps++;
      out.push({ i, j: i + reps * unit - 1, guesses: 26 ** Math.min(unit, 4) * reps, kind: "repeat", leet: false });
      i += reps * unit;
    }
  }

  function matchKeyboard(lower, out) {
    let i = 0;
    while (i < lower.length) {
      let j = i;
      while (j + 1 < lower.length && neighbours.has(lower[j] + lower[j + 1])) j++;
      const len = j - i + 1;
      if (len >= 3) {
        out.push({ i, j, guesses: 30 * len * len, kind: "keyboard pattern", leet: false });
        i = j + 1;
      } else {
        i++;
      }
    }
  }

  function pool(ch) {
    if (/[a-z]/.test(ch) || /[A-Z]/.test(ch)) return 26;
    if (/[0-9]/.test(ch)) return 10;
    return 33;
  }

  function multiplier(token, leet) {
    let m = 1;
    const uppers = token.match(/[A-Z]/g);
    if (uppers) m *= uppers.length === 1 && /^[A-Z]/.test(token) ? 2 : 2 ** Math.min(token.length, 8);
    if (leet) m *= 8;
    return m;
  }

  function estimate(password) {
    const pw = String(password === null || password === undefined ? "" : password);
    if (pw === "") return { guessesLog10: 0, score: -1, label: "", patterns: [] };
    const lower = lowerCopy(pw);
    const matches = [];
    matchWords(lower, matches);
    matchPhrases(lower, matches);
    matchDigits(pw, matches);
    matchSequences(lower, matches);
    matchRepeats(lower, matches);
    matchKeyboard(lower, matches);
    const starting = Array.from({ length: pw.length }, () => []);
    for (const m of matches) starting[m.i].push(m);

    const n = pw.length;
    const cost = new Array(n + 1).fill(Infinity);
    const back = new Array(n + 1).fill(null);
    cost[0] = 0;
    for (let k = 0; k < n; k++) {
      if (cost[k] === Infinity) continue;
      const brute = cost[k] + Math.log10(pool(pw[k]));
      if (brute < cost[k + 1]) { cost[k + 1] = brute; back[k + 1] = { from: k, match: null }; }
      for (const m of starting[k]) {
        const token = pw.slice(m.i, m.j + 1);
        const c = cost[k] + Math.log10(Math.max(m.guesses, 1) * multiplier(token, m.leet));
        if (c < cost[m.j + 1]) { cost[m.j + 1] = c; back[m.j + 1] = { from: k, match: { token, kind: m.kind } }; }
      }
    }
    const patterns = [];
    for (let at = n; at > 0; at = back[at].from) if (back[at].match) patterns.unshift(back[at].match);
    const guessesLog10 = Math.max(0, cost[n]);
    const b = band(guessesLog10);
    return { guessesLog10, score: b.score, label: b.label, patterns };
  }

  function band(log10) {
    let chosen = BANDS[0];
    for (const b of BANDS) if (b.min <= log10) chosen = b;
    return { score: chosen.score, label: chosen.label };
  }

  function crackTimeText(log10) {
    const s = 10 ** (log10 - 4);
    const count = (key, text, n) => cvF(key, text, { n: Math.round(n) });
    if (s < 1) return cvT("t.9584c4c6", "less than a second");
    if (s < 60) return count("t.d3a370d1", "{n} seconds", s);
    if (s < 3600) return count("t.e4b481e2", "{n} minutes", s / 60);
    if (s < 86400) return count("t.f5c592f3", "{n} hours", s / 3600);
    if (s < 2592000) return count("t.06d6a304", "{n} days", s / 86400);
    if (s < 31536000) return count("t.17e7b415", "{n} months", s / 2592000);
    if (s < 3153600000) return count("t.28f8c526", "{n} years", s / 31536000);
    return cvT("t.46255179", "centuries");
  }

  // 10 to the rounded power, written with superscript digits: "10¹²".
  function powerOfTen(log10) {
    const sup = "\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079";
    return "10" + String(Math.round(log10)).replace(/\d/g, (d) => sup[d]);
  }

  function weaknessText(result) {
    const patterns = (result && result.patterns) || [];
    if (!patterns.length) return "";
    const seen = new Set();
    const firsts = patterns.filter((p) => !seen.has(p.kind) && seen.add(p.kind));
    const head = firsts.length > 1 ? cvT("t.a84dd717", "Recognisable patterns") : cvT("t.7d64071f", "Recognisable pattern");
    const items = firsts.slice(0, 3).map((p) => (KIND_NAMES[p.kind] || p.kind) + " (\u201c" + p.token + "\u201d)");
    return head + ": " + items.join(", ") + ".";
  }

  function setMeter(meter, password) {
    if (!meter) return null;
    const pw = String(password === null || password === undefined ? "" : password);
    const result = estimate(pw);
    const bar = meter.querySelector(".bar");
    const label = meter.querySelector(".label");
    const detail = meter.querySelector(".meter-detail");
    if (bar) bar.className = pw === "" ? "bar" : "bar s" + result.score;
    if (label) DOM.setText(label, result.label);
    meter.classList.toggle("show", pw !== "");
    if (detail) {
      let text = "";
      if (pw !== "") {
        text = cvF("t.a24a8c3c", "~{guesses} guesses \u00b7 {time} to crack offline",
          { guesses: powerOfTen(result.guessesLog10), time: crackTimeText(result.guessesLog10) });
        // Patterns explain a weak password; in a strong one they are not a flaw worth naming.
        const weak = result.guessesLog10 < MIN_MASTER_GUESSES_LOG10 ? weaknessText(result) : "";
        if (weak) text += ". " + weak;
      }
      DOM.setText(detail, text);
      detail.classList.toggle("meter-bad", pw !== "" && result.guessesLog10 < MIN_MASTER_GUESSES_LOG10);
    }
    return result;
  }

  function passphrase(words, separator) {
    if (typeof WORDLIST === "undefined" || !Array.isArray(WORDLIST) || WORDLIST.length !== 2048) {
      throw new Error(cvT("t.8d95a9c0", "The passphrase wordlist is unavailable."));
    }
    let count = Math.trunc(Number(words === undefined ? 6 : words));
    if (Number.isNaN(count)) count = 6;
    count = Math.min(12, Math.max(4, count));
    const picks = globalThis.crypto.getRandomValues(new Uint16Array(count));
    return Array.from(picks, (v) => WORDLIST[v & 2047]).join(separator === undefined ? "-" : separator);
  }

  function passphraseBits(words) {
    return 11 * words;
  }

  return Object.freeze({
    MIN_MASTER_GUESSES_LOG10, DICT_SIZE, COMMON, LEET, KEYBOARD_ROWS, BANDS,
    estimate, band, crackTimeText, powerOfTen, weaknessText, setMeter, passphrase, passphraseBits,
  });
})();
