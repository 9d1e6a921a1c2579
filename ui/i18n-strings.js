// French (Quebec) texts of the pages, by key: "t." and the first 8 hex digits of the SHA-1 of the
// English text when the text was added, or a dotted name grouped by screen.
const I18N_STRINGS = Object.freeze({
  fr: Object.freeze({
  }),
});
