// The page's text helpers, in the first script of every page that shows text, so each later
// script and the application bundle share this one definition. Every visible text is written
// as the English fallback of a look-up; without a translation table the English stands.

function cvT(key, fallback) {
  if (typeof I18N === "undefined" || !I18N || typeof I18N.t !== "function") return fallback;
  const text = I18N.t(key, fallback);
  // A table without the key must never show the key itself.
  return typeof text === "string" && text !== "" && text !== key ? text : fallback;
}

function cvF(key, fallback, values) {
  let s = String(cvT(key, fallback));
  for (const [name, value] of Object.entries(values || {})) s = s.split("{" + name + "}").join(String(value));
  return s;
}
