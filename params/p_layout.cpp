#include "params/p_layout.h"

#include "params/param_ids.h"

PSubLevel::PSubLevel(ParamOwner* owner, char* viewTextArea, int id, int level_, const ParamLabelList& labels_)
    : Param(owner, viewTextArea, id, ParamType::SubLevel, labels_), level(level_) {}

PHr::PHr(ParamOwner* owner, char* viewTextArea, int id, const char* heading, int columns_)
    : Param(owner, viewTextArea, id, ParamType::Hr, ParamLabelList(heading != nullptr ? heading : "")),
      columns(columns_) {}

char* PHr::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  return formatInto(viewBuffer(view), "%s|", currentLabels.texts[line]);
}

PBr::PBr(ParamOwner* owner, char* viewTextArea, int columns_)
    : Param(owner, viewTextArea, ID_NONE, ParamType::Br, ParamLabelList("")), columns(columns_) {}

char* PBr::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  char* buffer = viewBuffer(view);
  buffer[0] = '\0';
  return buffer;
}
