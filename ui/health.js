// Password health: rates the saved logins on this device (reused, weak, old, no second factor,
// breached by an earlier scan) and ranks what to fix first. Pure: no storage, no network.
// Uses PwStrength at call time.
const Health = (() => {
  "use strict";

  const BREACHED = "breached";
  const REUSED = "reused";
  const WEAK = "weak";
  const NO_TOTP = "no-totp";
  const OLD = "old";
  const OLD_DAYS = 365;
  const DAY_MS = 86400000;
  const MIN_GUESSES_LOG10 = 8;

  const KIND = Object.freeze({
    [BREACHED]: Object.freeze({
      weight: 5,
      title: cvT("health.k.breached", "Found in known breaches"),
      short: cvT("health.s.breached", "Breached"),
      why: cvT("health.why.breached", "This exact password is in public breach lists, so it is among the first anyone will try."),
      fix: cvT("health.fix.breached", "Change it on the site now, to a generated password. Attackers try leaked passwords first, on every site."),
    }),
    [REUSED]: Object.freeze({
      weight: 4,
      title: cvT("health.k.reused", "Reused passwords"),
      short: cvT("health.s.reused", "Reused"),
      why: cvT("health.why.reused", "One breach anywhere unlocks every account sharing this password. This is the single highest-value thing to fix in any vault."),
      fix: cvT("health.fix.reused", "Give each of these accounts its own password: change it on the site, then save the new one here. Start with email and banking."),
    }),
    [WEAK]: Object.freeze({
      weight: 3,
      title: cvT("health.k.weak", "Weak passwords"),
      short: cvT("health.s.weak", "Weak"),
      why: cvT("health.why.weak", "Short or predictable enough to be guessed offline if the site is breached."),
      fix: cvT("health.fix.weak", "Change it on the site to a generated password — the Generate button in the editor makes one."),
    }),
    [NO_TOTP]: Object.freeze({
      weight: 2,
      title: cvT("health.k.nototp", "No two-factor code stored"),
      short: cvT("health.s.nototp", "No 2FA"),
      why: cvT("health.why.nototp", "These entries have no authenticator secret. If the site supports 2FA, adding it here means a stolen password alone is not enough."),
      fix: cvT("health.fix.nototp", "Turn on two-factor authentication in the site's security settings, then paste its setup key into this entry."),
    }),
    [OLD]: Object.freeze({
      weight: 1,
      title: cvT("health.k.old", "Not changed in a long time"),
      short: cvT("health.s.old", "Old"),
      why: cvT("health.why.old", "Age is not a risk on its own — this matters most for accounts that were already exposed. Low priority unless something else flags them."),
      fix: cvT("health.fix.old", "Worth refreshing when you next sign in, especially for accounts that matter."),
    }),
  });
  const RISKY = [BREACHED, REUSED, WEAK];

  const str = (v) => (v === undefined || v === null ? "" : String(v));
  const isLogin = (e) => e && typeof e === "object" && (!e.type || e.type === "login");
  const nameOf = (e) => str(e.name) || cvT("health.noname", "(no name)");
  const grouped = (n) => Number(n).toLocaleString();

  // A hits map (password text to breach count): a Map, or anything with get().
  function hitCount(breached, password) {
    if (!breached || typeof breached.get !== "function") return 0;
    const n = Number(breached.get(password));
    return Number.isFinite(n) && n > 0 ? n : 0;
  }
  const hasHits = (breached) => !!breached && typeof breached.get === "function" && breached.size > 0;

  function analyse(entries, options = {}) {
    const list = Array.isArray(entries) ? entries : [];
    const now = Number.isFinite(options.now) ? options.now : Date.now();
    const minLog10 = Number.isFinite(options.minGuessesLog10) ? options.minGuessesLog10 : MIN_GUESSES_LOG10;
    const estimate = typeof options.estimate === "function" ? options.estimate : PwStrength.estimate;
    const checked = list.filter((e) => isLogin(e) && str(e.password) !== "");
    const found = { [BREACHED]: [], [REUSED]: [], [WEAK]: [], [NO_TOTP]: [], [OLD]: [] };
    const row = (e, detail, extra) => ({ id: e.id, name: nameOf(e), detail, ...extra });

    const byPassword = new Map();
    for (const e of checked) {
      const pw = str(e.password);
      if (!byPassword.has(pw)) byPassword.set(pw, []);
      byPassword.get(pw).push(e);
    }
    let group = 0;
    for (const members of byPassword.values()) {
      if (members.length < 2) continue;
      group++;
      const n = members.length - 1;
      const detail = n === 1
        ? cvF("health.d.shared1", "shared with {n} other entry", { n })
        : cvF("health.d.shared", "shared with {n} other entries", { n });
      for (const e of members) found[REUSED].push(row(e, detail, { group }));
    }

    const scanned = hasHits(options.breached);
    for (const e of checked) {
      const pw = str(e.password);
      const est = estimate(pw);
      if (est.guessesLog10 < minLog10) {
        found[WEAK].push(row(e, est.label ? est.label.toLowerCase() : cvT("health.d.easy", "easily guessed")));
      }
      const hits = scanned ? hitCount(options.breached, pw) : 0;
      if (hits) found[BREACHED].push(row(e, cvF("health.d.seen", "seen {n} times in breaches", { n: grouped(hits) })));
      const updated = Number(e.updatedAt);
      if (e.updatedAt !== undefined && e.updatedAt !== null && Number.isFinite(updated)) {
        const days = Math.floor((now - updated) / DAY_MS);
        if (days >= OLD_DAYS) found[OLD].push(row(e, cvF("health.d.age", "{y}y ago", { y: Math.floor(days / 365) })));
      }
      if (str(e.url).trim() !== "" && !str(e.totp)) found[NO_TOTP].push(row(e, cvT("health.d.nototp", "no authenticator secret")));
    }

    const findings = Object.keys(found)
      .filter((kind) => found[kind].length)
      .map((kind) => ({ kind, ...KIND[kind], entries: found[kind] }))
      .sort((a, b) => (b.weight - a.weight) || (b.entries.length - a.entries.length));
    const flaggedIds = new Set();
    for (const f of findings) for (const e of f.entries) flaggedIds.add(e.id);
    return {
      checked: checked.length,
      total: list.length,
      findings,
      clean: checked.length - flaggedIds.size,
      flagged: flaggedIds.size,
    };
  }

  function entriesOf(report, kind) {
    const f = (report.findings || []).find((x) => x.kind === kind);
    return f ? f.entries : [];
  }

  function summary(report) {
    const counts = {};
    for (const kind of Object.keys(KIND)) counts[kind] = new Set(entriesOf(report, kind).map((e) => e.id)).size;
    const riskyIds = new Set();
    for (const kind of RISKY) for (const e of entriesOf(report, kind)) riskyIds.add(e.id);
    const checked = report.checked || 0;
    const risky = riskyIds.size;
    const strong = checked - risky;
    const pct = checked ? Math.round((strong / checked) * 100) : 0;
    let level;
    if (!checked) level = "empty";
    else if (!risky) level = counts[OLD] || counts[NO_TOTP] ? "good" : "excellent";
    else level = pct >= 75 ? "fair" : "poor";
    return { checked, strong, pct, level, risky, counts };
  }

  const collator = new Intl.Collator();

  function priorities(report, limit = 5) {
    const byId = new Map();
    for (const f of report.findings || []) {
      for (const e of f.entries) {
        const key = String(e.id);
        if (!byId.has(key)) byId.set(key, { id: e.id, name: e.name, kinds: [], score: 0, group: null });
        const p = byId.get(key);
        if (p.kinds.includes(f.kind)) continue;
        p.kinds.push(f.kind);
        p.score += f.weight;
        if (f.kind === REUSED) p.group = e.group;
      }
    }
    return Array.from(byId.values())
      .filter((p) => p.kinds.some((k) => RISKY.includes(k)))
      .sort((a, b) => (b.score - a.score) || collator.compare(a.name, b.name))
      .slice(0, limit);
  }

  return Object.freeze({
    BREACHED, REUSED, WEAK, NO_TOTP, OLD, OLD_DAYS, KIND,
    analyse, summary, priorities,
  });
})();
