// The rows of a list are addressed by their place: a row deleted or added
// (by this page, another tab or client) moves the rows after it, and a
// change the operator made on a row as it stood before would land on the
// row that moved into its place. Each change to a row (a field written, a
// row deleted or added) is stamped with the state of the list the page had
// drawn when it began (the state its last list record said), and the
// request names that state before the change: the server applies it only to
// a row that has not moved since, and otherwise refuses it. The guard keeps
// the state drawn and this page's own deletes and adds until their reply is
// drawn (their rows are marked meanwhile).
import { codec } from './record_codec.js';

// The destination a change to a row was meant for (address and port), found
// again in the rows as they are (shared with the legacy pages), and the words
// of a text kept for it (the record codec's).
export const destinations = globalThis.kovalinkRowDestinations;

export const { AS_THEY_ARE } = codec;
export const ROWS_MOVING = 'a row added or removed on this page was still waiting to be sent' + AS_THEY_ARE;
export const ROWS_MOVED_BEFORE = codec.KEPT_WORDS.rows.sent + AS_THEY_ARE;
// Shown under a field being typed in while the rows moved.
export const ROWS_MOVED_WHILE_TYPED = 'Rows moved while this was typed: if its row moved, it is refused and kept with ' +
  'the destination it was typed for.';
// Shown under a field whose text the server refused.
export const ROWS_REFUSED_KEPT = codec.KEPT_WORDS.rows.mark;

export class RowGuard {
  constructor() {
    // The state of the list the page has drawn (0: none yet).
    this.state = 0;
    // This page's deletes and adds whose reply has not been drawn yet:
    // { first (the first row it moves), request (that carried it; 0 not yet) }.
    this.own = [];
  }

  // A change begins now: the state of the rows the operator sees.
  stamp() {
    return this.state;
  }

  // A record of the list was drawn; true when the state changed.
  drawn(state) {
    const s = state >>> 0;
    if (s === this.state) return false;
    this.state = s;
    return true;
  }

  // Whether the rows moved since a change stamped `stamp` began.
  movedSince(stamp) {
    return (stamp >>> 0) !== this.state;
  }

  // Whether a row is moving: a delete or add of this page before it has
  // not been drawn yet. The page marks it.
  moving(row) {
    return this.own.some((o) => row >= o.first);
  }

  // A delete (from row `first`) or an add (at `first`) of this page.
  ownChange(first) {
    this.own.push({ first, request: 0 });
  }

  // The request `request` carries the page's delete or add not sent yet.
  carried(request) {
    for (const o of this.own) if (o.request === 0) o.request = request;
  }

  // The reply to request `answered` is drawn: the deletes and adds it
  // carried are over.
  replied(answered) {
    const before = this.own.length;
    this.own = this.own.filter((o) => !(o.request > 0 && o.request <= answered));
    return this.own.length !== before;
  }
}
