#include "params/param_registry.h"

#include "params/value_param.h"

ParamRegistry::ParamRegistry(ParamOwner* owner_)
    : owner(owner_), viewTextArea(new char[static_cast<size_t>(kViewSlotCount) * kViewTextBytes]()) {
    for (int& position : idTable) position = -1;
    for (bool& flag : pageLayoutDirty) flag = true;
}

ParamRegistry::~ParamRegistry() = default;

void ParamRegistry::addOwned(std::unique_ptr<Param> element) {
    const int position = static_cast<int>(elements.size());
    const int id = element->id;
    const bool indexed = id != ID_NONE && element->typeCode != ParamType::Alias &&
                         static_cast<unsigned>(id) < static_cast<unsigned>(ID_IDCOUNT);
    elements.push_back(std::move(element));
    if (indexed) idTable[id] = position;
    elementCount = static_cast<int>(elements.size());
}

Param* ParamRegistry::getById(int id) const {
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(ID_IDCOUNT)) return nullptr;
    const int position = idTable[id];
    if (position < 0 || position >= static_cast<int>(elements.size())) return nullptr;
    return elements[static_cast<size_t>(position)].get();
}

void ParamRegistry::markViewDirty(int view) { raiseViewSlots(pageLayoutDirty, view); }

void refreshLinkedById(ParamRegistry* registry, int id) {
    if (registry == nullptr) return;
    if (Param* linked = registry->getById(id)) linked->setState(true);
}
