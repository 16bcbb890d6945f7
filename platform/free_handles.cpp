#include "platform/free_handles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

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

bool FreeHandles::open() {
  if (folder_) return true;
  const int fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  folder_ = ::fdopendir(fd);
  if (!folder_) ::close(fd);
  return folder_ != nullptr;
}

void FreeHandles::close() {
  if (folder_) ::closedir(folder_);
  folder_ = nullptr;
}

int FreeHandles::count(int atMost) {
  atMost = std::max(atMost, 0);
  if (!folder_) return atMost;
  const int limit = handleLimit();
  // Handles above a limit lowered after they were opened take no number
  // below it.
  ::rewinddir(folder_);
  long long taken = 0;
  while (const dirent* entry = ::readdir(folder_)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (std::strtoll(entry->d_name, nullptr, 10) < limit) ++taken;
  }
  return static_cast<int>(std::clamp<long long>(limit - taken, 0, atMost));
}

}  // namespace platform
