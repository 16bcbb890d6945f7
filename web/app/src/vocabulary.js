// The element IDs and widget codes shared with the server, from the
// generated plain script that the legacy pages load too.
import '../../legacy/vocabulary.js';

const vocabulary = globalThis.kovalinkVocabulary;

export const WIDGETTYPE = Object.freeze({ ...vocabulary.WIDGETTYPE });
export const ID = Object.freeze({ ...vocabulary.ID });
