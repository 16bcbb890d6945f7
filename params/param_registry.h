// The one object that owns every element of the settings page, finds them by
// ID and holds the per-view text buffers they write into.
// Interim: only the fields and operations the element kinds use (text area,
// ID table, page order, page-layout flags, add, getById, markViewDirty); the
// settings definitions, option lists, walkers and settings mutex come later.
#pragma once

#include <memory>
#include <vector>

#include "params/param.h"
#include "params/param_ids.h"

class ParamRegistry {
public:
    explicit ParamRegistry(ParamOwner* owner = nullptr);
    ~ParamRegistry();
    ParamRegistry(const ParamRegistry&) = delete;
    ParamRegistry& operator=(const ParamRegistry&) = delete;

    // Appends the element to the page order (taking ownership) and enters its
    // position in the ID table unless its ID is -1, its type code is the alias
    // code or the ID is not below ID_IDCOUNT. A second element with the same ID
    // takes over the table entry. Returns the element.
    template <class T>
    T* add(std::unique_ptr<T> element) {
        T* raw = element.get();
        addOwned(std::unique_ptr<Param>(element.release()));
        return raw;
    }

    // The element with that ID; null for an ID outside 0..ID_IDCOUNT-1 or
    // without an element.
    Param* getById(int id) const;

    // Raises the page-layout flags by the view-slot rule.
    void markViewDirty(int view);

    // The start of the 31 view text buffers every element writes into.
    char* textArea() { return viewTextArea.get(); }

    ParamOwner* owner;
    std::unique_ptr<char[]> viewTextArea;     // 31 x kViewTextBytes, zero-filled
    int idTable[ID_IDCOUNT];                  // ID -> page position, -1 = none
    std::vector<std::unique_ptr<Param>> elements;  // page order
    int elementCount = 0;
    bool pageLayoutDirty[kViewSlotCount];

private:
    void addOwned(std::unique_ptr<Param> element);
};
