// The web interface's table of element kinds: for each type code, the piece
// of every output (update record, display record words, JSON answer,
// "/objects.js" declaration, legacy page widget) that serves an element of
// that kind. The outputs are handed this table through their route services;
// a new kind is one entry in element_kinds.cpp.
#pragma once
#include "web/kinds/element_kind.h"

namespace web {

const ElementKinds& elementKinds();

}  // namespace web
