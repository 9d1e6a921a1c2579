// A long list that holds only the rows near the view. The list is a grid of fixed-height rows
// (`grid-auto-rows` in the style sheet); padding above and below the drawn rows keeps the scroll
// height of the whole list, and a cell's node is kept while its row stays drawn; a node no longer
// drawn is rewritten for a cell brought into view where it can be, so a scroll or a keystroke
// builds only the cells no such node can show.

// Grid rows drawn beyond each edge of the view, a frame after the rows in view: a short scroll
// finds its rows drawn. A keystroke draws only the rows in view, the least it can.
export const OVERSCAN_ROWS = 2;
// The narrowest cell of the grid's columns (styles.css, .items): how many columns a list that is
// not laid out yet (its view hidden) will show, at most.
const NARROWEST_CELL = 320;

// The cells [from, to) to draw, in whole grid rows: those in the view and the overscan around it.
// `top` is the list's top edge relative to the view's, `pitch` a row's height plus the gap.
export function cellRange({ count, columns, pitch, top, viewport, overscan = OVERSCAN_ROWS }) {
  const rows = Math.ceil(count / columns);
  const first = Math.min(rows, Math.max(0, Math.floor(-top / pitch) - overscan));
  const last = Math.min(rows, Math.max(first, Math.ceil((viewport - top) / pitch) + overscan));
  return { from: first * columns, to: Math.min(count, last * columns) };
}

// The smallest range that holds both.
export const joinRanges = (a, b) => ({ from: Math.min(a.from, b.from), to: Math.max(a.to, b.to) });

export class RowWindow {
  // `build(cell)` makes a cell's node; `shape(cell)` names which cells one node can show (null: a
  // node of its own), and `rewrite(node, cell)` makes a node no longer drawn show another cell of
  // its shape; `drawn(added)` runs after each change with the nodes built or rewritten.
  constructor(list, { build, shape, rewrite, drawn }) {
    this.list = list;
    this.build = build;
    this.shape = shape;
    this.rewrite = rewrite;
    this.shapes = new WeakMap();
    this.drawn = drawn;
    this.cells = [];
    this.nodes = new Map();
    this.range = { from: 0, to: 0 };
    this.pending = false;
    this.follow = () => this.schedule();
    window.addEventListener('scroll', this.follow, { passive: true });
    // A change of width changes the columns; a list shown again after a hidden view needs its rows.
    // The rows are drawn in the next frame: drawing inside the observation would resize the list
    // it observes again.
    this.sizes = new ResizeObserver(this.follow);
    this.sizes.observe(list);
  }

  // The grid as laid out now: columns, the row pitch, and the list's top in the view. A hidden
  // list reports its declared tracks: one column then, until it shows.
  geometry() {
    const style = getComputedStyle(this.list);
    const tracks = style.gridTemplateColumns;
    const columns = tracks.includes('(') ? Math.max(1, Math.floor(window.innerWidth / NARROWEST_CELL))
      : Math.max(1, tracks.split(' ').filter(Boolean).length);
    const pitch = (parseFloat(style.gridAutoRows) || 200) + (parseFloat(style.rowGap) || 0);
    return { columns, pitch, top: this.list.getBoundingClientRect().top, viewport: window.innerHeight };
  }

  // New cells: nodes of cells still present are kept when `keep` is true (the same entries,
  // filtered again); otherwise every node is built anew.
  setCells(cells, keep) {
    if (!keep) this.nodes.clear();
    this.cells = cells;
    const geo = this.geometry();
    this.draw(cellRange({ count: cells.length, ...geo, overscan: 0 }), geo);
    // A list that shrank under the view moved the view up with its end: draw where it now stands.
    this.update(0);
    this.schedule();
  }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.update();
    });
  }

  // Draws what the view needs now, if that changed.
  update(overscan = OVERSCAN_ROWS) {
    if (!this.list.isConnected) return;
    const geo = this.geometry();
    const range = cellRange({ count: this.cells.length, ...geo, overscan });
    if (range.from !== this.range.from || range.to !== this.range.to || geo.columns !== this.columns) this.draw(range, geo);
  }

  // Draws cell `index` (with the rows drawn now) and returns its node, or null past either end.
  reveal(index) {
    if (index < 0 || index >= this.cells.length) return null;
    const geo = this.geometry();
    const row = Math.floor(index / geo.columns);
    const rowCells = { from: row * geo.columns, to: Math.min(this.cells.length, (row + 1) * geo.columns) };
    const drawn = this.range.to > this.range.from && geo.columns === this.columns;
    this.draw(drawn ? joinRanges(this.range, rowCells) : rowCells, geo);
    return this.nodes.get(this.cells[index]) || null;
  }

  indexOf(node) {
    for (let i = this.range.from; i < this.range.to; i++) if (this.nodes.get(this.cells[i]) === node) return i;
    return -1;
  }

  draw(range, { columns, pitch }) {
    const wanted = new Set(this.cells.slice(range.from, range.to));
    for (const cell of this.nodes.keys()) if (!wanted.has(cell)) this.nodes.delete(cell);
    // Nodes no longer drawn, in the order they stand, so that a rewritten one mostly stays in
    // place; never the one holding the focus, which must not change entry under it.
    const kept = new Set(this.nodes.values());
    const spare = Array.from(this.list.children).filter((node) => !kept.has(node) && !node.contains(document.activeElement));
    const added = [];
    let before = this.list.firstElementChild;
    for (let i = range.from; i < range.to; i++) {
      const cell = this.cells[i];
      let node = this.nodes.get(cell);
      if (node) {
        // A kept node stays where it stands (moving it would take the focus from it): unused
        // nodes before it leave the list, still free to be rewritten for a later cell.
        while (before !== node && spare.includes(before)) {
          const next = before.nextElementSibling;
          before.remove();
          before = next;
        }
      } else {
        const shape = this.shape(cell);
        const at = shape === null ? -1 : spare.findIndex((n) => this.shapes.get(n) === shape);
        if (at < 0) {
          node = this.build(cell);
          this.shapes.set(node, shape);
        } else {
          node = spare.splice(at, 1)[0];
          this.rewrite(node, cell);
        }
        this.nodes.set(cell, node);
        added.push(node);
      }
      // Assistive technology learns where a row stands in the whole list, drawn or not.
      node.setAttribute('aria-posinset', String(i + 1));
      node.setAttribute('aria-setsize', String(this.cells.length));
      if (node !== before) this.list.insertBefore(node, before);
      before = node.nextElementSibling;
    }
    // What else the list still holds (spare nodes not rewritten, a previous list's rows) stands
    // after the drawn nodes, and goes.
    while (before) {
      const next = before.nextElementSibling;
      before.remove();
      before = next;
    }
    this.range = range;
    this.columns = columns;
    const rows = Math.ceil(this.cells.length / columns);
    const firstRow = Math.floor(range.from / columns);
    const lastRow = Math.max(firstRow, Math.ceil(range.to / columns));
    this.list.style.paddingTop = firstRow * pitch + 'px';
    this.list.style.paddingBottom = (rows - lastRow) * pitch + 'px';
    this.drawn(added);
  }

  // Every node dropped; the window no longer follows the view.
  close() {
    window.removeEventListener('scroll', this.follow);
    this.sizes.disconnect();
    this.nodes.clear();
    this.cells = [];
    this.range = { from: 0, to: 0 };
  }
}
