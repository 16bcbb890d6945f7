#include "platform/handle_ceiling.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace platform {

namespace {

int handleLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return INT_MAX;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) return INT_MAX;
  return static_cast<int>(limit.rlim_cur);
}

}  // namespace

int handleCeiling(int kept) { return handleLimit() - std::max(kept, 0); }

}  // namespace platform
