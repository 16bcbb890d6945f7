// The fault guard: what it reports for each kind of failure that escapes a
// body, that a thread serves on after one, and where an address lives.
#include "platform/fault_guard.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using platform::Fault;
using platform::FaultKind;

// Through a volatile copy, so the compiler sees no constant address.
void writeAt(std::uintptr_t address) {
  volatile std::uintptr_t where = address;
  *reinterpret_cast<volatile int*>(where) = 1;
}
int readAt(std::uintptr_t address) {
  volatile std::uintptr_t where = address;
  return *reinterpret_cast<volatile int*>(where);
}

TEST(FaultGuard, EachFailureComesBackAsItsKind) {
  struct Case {
    const char* name;
    std::function<void()> body;
    bool processorFault;
    FaultKind kind;
    std::uint64_t access;
    std::uint64_t accessAddress;
  };
  const Case cases[] = {
      {"returns", [] {}, false, FaultKind::None, 0, 0},
      {"throws", [] { throw 7; }, false, FaultKind::Exception, 0, 0},
      {"writes to a page no one maps", [] { writeAt(0x10); }, true, FaultKind::MemoryAccess, 1, 0x10},
      {"reads from a page no one maps", [] { static_cast<void>(readAt(0x28)); }, true, FaultKind::MemoryAccess, 0,
       0x28},
      {"illegal instruction", [] { raise(SIGILL); }, true, FaultKind::IllegalInstruction, 0, 0},
      {"arithmetic trap", [] { raise(SIGFPE); }, true, FaultKind::Arithmetic, 0, 0},
  };
  // Twice over: a thread that has been through a fault is guarded again.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.processorFault && !platform::faultGuardAvailable()) continue;
      Fault fault;
      fault.kind = FaultKind::Arithmetic;  // stale values must not survive
      EXPECT_EQ(platform::runFaultGuarded(c.body, fault), c.kind == FaultKind::None);
      EXPECT_EQ(fault.kind, c.kind);
      if (c.kind == FaultKind::MemoryAccess) {
        EXPECT_EQ(fault.access, c.access);
        EXPECT_EQ(fault.accessAddress, c.accessAddress);
        EXPECT_NE(fault.address, 0u);  // the faulting instruction
      }
    }
  }
}

TEST(FaultGuard, NestedGuardsCatchAtTheInnermost) {
  if (!platform::faultGuardAvailable()) GTEST_SKIP() << "a sanitizer owns processor faults";
  Fault outer, inner;
  bool innerReturned = true;
  bool after = false;
  EXPECT_TRUE(platform::runFaultGuarded(
      [&] {
        innerReturned = platform::runFaultGuarded([] { writeAt(0x30); }, inner);
        after = true;
      },
      outer));
  EXPECT_FALSE(innerReturned);
  EXPECT_EQ(inner.kind, FaultKind::MemoryAccess);
  EXPECT_TRUE(after);
  EXPECT_EQ(outer.kind, FaultKind::None);
}

TEST(FaultGuard, ModuleFileOfAnAddress) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  char out[4096];
  platform::moduleFileOf(0, out, sizeof out);  // no module: the program's own file
  EXPECT_STREQ(out, self);
  // A function no sanitizer intercepts: under one, fputs lives in the
  // sanitizer's run-time library.
  platform::moduleFileOf(reinterpret_cast<std::uintptr_t>(&::gnu_get_libc_version), out, sizeof out);
  EXPECT_NE(std::string(out).find("libc"), std::string::npos) << out;
  char small[5];
  platform::moduleFileOf(0, small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(self).substr(0, 4));
}

}  // namespace
