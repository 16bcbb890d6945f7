// The display elements' place in the update exchange: the record of a meter,
// scope, spectrum or reception element, written straight into the reply.
#pragma once
#include "web/exchange/update_records.h"

namespace web {

// Writes the element's record (without its end word) when it is due and
// advances the reply past it; a record that would not fit is left out.
void writeDisplayElementRecord(const UpdateRecord& r, UpdateReply& w);

}  // namespace web
