#pragma once

// One loop over the encoder's page for the builder and for every walk, so the
// two can never visit the elements in different orders.

#include <cstddef>
#include <span>

#include "params/encoder_page.h"
#include "params/p_int.h"
#include "params/param.h"
#include "params/param_registry.h"

// Goes over the page's definitions in page order: an element of its own once,
// then the destination rows row by row.
//   visit(definition, row) -> Param*   makes or finds the element;
//   rowCount(list) -> int              how many destination rows to go over;
//   rowElement(definition, row, changed) sees each row element after its visit.
// The change flags of every row are taken before the list hears of any:
// a change re-drives the list's entries, which clears the rows' flags, and a
// row not yet walked would lose its change.
template <class Visit, class RowCount, class RowElement>
void walkEncoderPage(DefinitionWalkContext& context, Visit visit, RowCount rowCount, RowElement rowElement) {
  context.position = 0;
  const std::span<const SettingDefinition> page = encoderPage();
  PListManager* list = nullptr;
  for (std::size_t i = 0; i < page.size();) {
    const SettingDefinition& d = page[i];
    if (d.section != nullptr) context.section.set(d.section);
    if (!d.perRow) {
      Param* element = visit(d, 0);
      if (d.kind == ElementKind::DestinationList) list = static_cast<PListManager*>(element);
      ++i;
      continue;
    }
    const std::span<const SettingDefinition> rowDefinitions = page.subspan(i, ParamRegistry::kElementsPerRow);
    const int rows = rowCount(list);
    bool rowChanged[ParamRegistry::kDestinationRows] = {};
    for (int n = 0; n < rows; ++n) {
      for (const SettingDefinition& r : rowDefinitions) {
        const bool changed = visit(r, n)->takeChanged(kOverflowViewSlot);
        rowElement(r, n, changed);
        rowChanged[n] = rowChanged[n] || changed;
      }
    }
    for (int n = 0; n < rows; ++n)
      if (rowChanged[n] && list != nullptr) list->entryChanged(n);
    i += ParamRegistry::kElementsPerRow;
  }
}
