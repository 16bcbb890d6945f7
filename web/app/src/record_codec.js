// The record codec shared with the legacy pages' client, from its plain
// script.
import './vocabulary.js';
import '../../legacy/row_destinations.js';
import '../../legacy/record_codec.js';

export const codec = globalThis.kovalinkRecordCodec;
