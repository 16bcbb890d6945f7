#include "platform/free_handles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// How many handles can be opened now, up to atMost (closed again).
int openable(int atMost) {
  std::vector<int> opened;
  for (int fd; static_cast<int>(opened.size()) < atMost && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    opened.push_back(fd);
  }
  for (const int fd : opened) ::close(fd);
  return static_cast<int>(opened.size());
}

// The count is what can be opened, whatever the limit, and counting on one
// thread never takes a handle another thread opens meanwhile (the listener
// counts while the rest of the program opens its files).
TEST(FreeHandles, CountsWhatCanBeOpenedAndTakesNoneWhileCounting) {
  platform::FreeHandles handles;
  ASSERT_TRUE(handles.open());
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The limit below which 12 numbers are free.
  std::vector<int> open;
  if (DIR* folder = opendir("/proc/self/fd")) {
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) open.push_back(std::atoi(entry->d_name));
    }
    closedir(folder);
  }
  int limit = 0;
  for (int free = 0; free < 12; ++limit) free += std::count(open.begin(), open.end(), limit) == 0 ? 1 : 0;
  rlimit cut = before;
  cut.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &cut), 0);

  const int free = handles.count(100);
  EXPECT_EQ(free, 12);
  EXPECT_EQ(openable(100), free);
  EXPECT_EQ(handles.count(5), 5);
  const int one = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(handles.count(100), free - 1);
  ::close(one);

  std::atomic<bool> counting{true};
  std::atomic<int> counts{0};
  std::thread counter([&] {
    while (counting.load()) {
      handles.count(100);
      counts.fetch_add(1);
    }
  });
  int shortfalls = 0;
  for (int round = 0; round < 2000 || counts.load() < 2000; ++round) shortfalls += openable(100) < free ? 1 : 0;
  counting.store(false);
  counter.join();
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(shortfalls, 0) << "of " << counts.load() << " counts";
}

}  // namespace
