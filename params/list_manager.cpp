#include "params/list_manager.h"

#include "params/p_int.h"

bool runListOperation(PListManager& list, int view, int operation, long long index) {
  switch (operation) {
    case ListOperation::kRemove:
      return list.removeListItem(view, index);
    case ListOperation::kActivate:
      return list.activateListItem(view, index);
    default:
      return false;
  }
}
