#include "web/kinds/element_kind.h"

#include "params/element_table.h"
#include "params/param.h"
#include "params/param_ids.h"

namespace web {

bool checkElementKinds(const ElementKinds& kinds, const ElementTable& page, std::string& mismatch) {
  for (const auto& element : page.elements()) {
    const ElementKind& kind = kinds.of(element->typeCode);
    if (kind.fits == nullptr || kind.fits(*element)) continue;
    mismatch = "element " + std::to_string(element->id) + " (" + paramIdName(element->id) + ") of type code " +
               std::to_string(element->typeCode) + " is no " + kind.className;
    return false;
  }
  return true;
}

}  // namespace web
