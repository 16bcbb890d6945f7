// The rows of a list are addressed by their place: a row deleted or added
// (by this page, another tab or client, or the JSON API) moves the rows
// after it, and a change the operator made on a row as it stood before would
// land on the row that moved into its place. The guard knows when the rows
// moved on this page and tells whether a change made on a row may go:
// - not while a delete or add of this page has not been shown yet (the rows
//   from it on are still drawn where they were);
// - not when the row moved after the change began (a field being typed in);
// - not when the row moved less than ROWS_SETTLE_MS before the change began:
//   the operator aimed at the row before the redraw could be seen.
// The server refuses what comes from a page that had not been shown the
// rows as they are (its reply says so); the guard keeps this page from
// sending what it can tell is made on rows that moved.
export const ROWS_SETTLE_MS = 1000;
const AS_THEY_ARE = '; the list shows the rows as they are now';
export const ROWS_MOVING = 'the rows were still being redrawn after a row was added or removed on this page' + AS_THEY_ARE;
export const ROWS_MOVED = 'the rows changed while it was made (a row was added or removed)' + AS_THEY_ARE;
export const ROWS_JUST_MOVED = 'the rows had changed just before it was made (a row was added or removed)' + AS_THEY_ARE;
// Shown under a field being typed in whose row moved (or had just moved).
export const ROWS_MOVED_WHILE_TYPED = 'A row was added or removed: this text will not be sent (Escape shows the row).';
export const ROWS_MOVED_BEFORE = 'a row had been added or removed elsewhere before it arrived, so nothing of it was ' +
  'applied' + AS_THEY_ARE;

export class RowGuard {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.moves = 0;
    // Per row (from 0): the move that last moved it, and when that showed.
    this.movedIn = [];
    this.movedAt = [];
    // A delete or add of this page not shown yet: the first row it moves.
    this.own = null;
    // The first record of the list shows it, it moves nothing.
    this.shown = false;
  }

  // The rows from `first` on moved, as shown now; `settle`: the operator
  // had them on screen (a page just shown holds nothing aimed before).
  moved(first, rows, settle = true) {
    this.moves++;
    const at = this.now();
    for (let k = Math.max(0, first); k < rows; k++) {
      this.movedIn[k] = this.moves;
      if (settle) this.movedAt[k] = at;
    }
  }

  // A change begins now: what the operator sees of the rows.
  stamp() {
    return { moves: this.moves, at: this.now() };
  }

  // Why a change to `row` (from 0) begun at `stamp` may not go; '' when it
  // may.
  // `order`: the change's place among the page's changes; one made before
  // this page's delete or add goes ahead of it, on the rows as they stood.
  why(row, stamp, order = Infinity) {
    if (row < 0) return '';
    if (this.own !== null && row >= this.own.first && order > this.own.order) return ROWS_MOVING;
    if ((this.movedIn[row] || 0) > stamp.moves) return ROWS_MOVED;
    const at = this.movedAt[row];
    return at !== undefined && stamp.at - at < ROWS_SETTLE_MS ? ROWS_JUST_MOVED : '';
  }

  // Whether a row moved a moment ago or is moving (a change to it now is
  // not taken): the page marks it.
  moving(row) {
    if (this.own !== null && row >= this.own.first) return true;
    const at = this.movedAt[row];
    return at !== undefined && this.now() - at < ROWS_SETTLE_MS;
  }

  // A delete (from the row) or an add (at the end, `first` the row it adds)
  // of this page; request is set once a request carries it.
  // settle: whether the rows it moves were on screen (a delete); an add
  // moves none the operator saw.
  ownChange(first, settle, order) {
    this.own = { first, request: 0, settle, order };
  }

  // The reply to request `answered` was read; `list` tells what its records
  // of the list said: { seen, moved, refused, fresh } (seen: one came;
  // fresh: the list had not been on screen before). `rows`: how many rows
  // the list has room for.
  replied(answered, list, rows) {
    const own = this.own;
    const ownAnswered = own !== null && own.request > 0 && own.request <= answered;
    if (list.seen && list.moved) {
      // A move of this page's own alone moves the rows from its row; one
      // of somebody else's may have moved any.
      const ownAlone = ownAnswered && !list.refused;
      if (this.shown) this.moved(ownAlone ? own.first : 0, rows, !list.fresh && (!ownAlone || own.settle));
    }
    if (list.seen) this.shown = true;
    if (ownAnswered) this.own = null;
  }
}
