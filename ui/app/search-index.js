// The search texts of a list of entries, joined into one string, so that a query is found by the
// engine's own substring search over every entry at once instead of one comparison per entry:
// at tens of thousands of entries a keystroke then stays inside a frame.
import { searchText } from './model.js';

// Search texts are folded (foldText) and hold no line breaks, nor does a folded query: a match
// never spans two entries.
const SEPARATOR = '\n';

export class SearchIndex {
  constructor(entries) {
    this.entries = entries;
    this.joined = null;
    this.starts = null;
  }

  join() {
    if (this.joined !== null) return;
    const count = this.entries.length;
    const starts = new Int32Array(count + 1);
    const texts = new Array(count + 1);
    let at = 0;
    for (let i = 0; i < count; i++) {
      texts[i] = searchText(this.entries[i]);
      starts[i] = at;
      at += texts[i].length + SEPARATOR.length;
    }
    starts[count] = at;
    // An empty last text puts the separator after the last entry: one added with + would make a
    // rope, which WebKitGTK's engine flattens at the first search (10 ms at 50,000 entries).
    texts[count] = '';
    this.joined = texts.join(SEPARATOR);
    this.starts = starts;
  }

  // The entries whose text holds `query` (a folded query), in their order; every entry for "".
  find(query) {
    if (!query) return this.entries.slice();
    this.join();
    const { joined, starts, entries } = this;
    const found = [];
    let i = 0;
    for (let at = joined.indexOf(query); at >= 0; at = joined.indexOf(query, starts[i])) {
      while (starts[i + 1] <= at) i++;
      found.push(entries[i]);
      i++;
    }
    return found;
  }
}
