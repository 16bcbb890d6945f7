// A registry with its text area and an owner, for building elements in tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "params/param.h"
#include "params/param_registry.h"

struct ParamsFixture : ::testing::Test {
  ParamsFixture() : registry(&owner) {
    owner.registry = &registry;
    area = registry.textArea();
  }

  // Registers the element (the registry owns it) and returns it.
  template <class T>
  T* add(std::unique_ptr<T> element) {
    return registry.add(std::move(element));
  }

  static std::vector<int> raised(std::span<const bool, kViewSlotCount> flags) {
    std::vector<int> slots;
    for (int i = 0; i < kViewSlotCount; ++i)
      if (flags[i]) slots.push_back(i);
    return slots;
  }
  static std::vector<int> allSlots() {
    std::vector<int> slots;
    for (int i = 0; i < kViewSlotCount; ++i) slots.push_back(i);
    return slots;
  }
  static void clearFlags(std::span<bool, kViewSlotCount> flags) {
    for (int i = 0; i < kViewSlotCount; ++i) flags[i] = false;
  }

  ParamOwner owner;
  ParamRegistry registry;
  char* area = nullptr;
};
