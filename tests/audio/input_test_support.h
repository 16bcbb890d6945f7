// Shared pieces of the sound-card input tests: the board as a list, waiting
// for log lines, and a wrapper on the scripted sound system.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/portaudio_wrapper.h"
#include "audio_test_support.h"
#include "fake_portaudio.h"

struct BoardEntry {
  int level;
  int key;
  std::string text;  // without the time prefix
};

// The board's ring, oldest first (before it is attached to the web interface).
inline std::vector<BoardEntry> boardEntries(KovalinkInstanceConfig& config) {
  std::vector<BoardEntry> out;
  const int ring = UserMessageList::kRingSize;
  const int w = config.messages.writeIndex();
  for (int i = 0; i < ring; ++i) {
    UserMessage m = config.messages.slot((w + i) % ring);
    if (m.level == kEmptyMessageLevel || m.text[0] == '\0') continue;
    std::string text = m.text;
    constexpr size_t kPrefix = 20;  // "YYYY/MM/DD hh:mm:ss "
    text = text.size() > kPrefix ? text.substr(kPrefix) : text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.push_back({m.level, m.key, text});
  }
  return out;
}

inline bool hasBoardText(KovalinkInstanceConfig& config, const std::string& text) {
  for (const BoardEntry& e : boardEntries(config)) {
    if (e.text == text) return true;
  }
  return false;
}

inline int countLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

inline int indexOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == text) return i;
  }
  return -1;
}

// Polls until pred holds; false after the timeout.
template <class Pred>
bool eventually(Pred pred, double seconds = 5.0) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A started wrapper on the scripted sound system, reporting to a logged configuration.
struct FakeSoundSystem {
  LoggedConfig config;
  FakePortaudio api;
  PortaudioWrapper wrapper{api};

  FakeSoundSystem() {
    wrapper.setConfig(config.get());
    wrapper.start();
    wrapper.getDeviceCount();  // the worker has initialised the library
  }
  ~FakeSoundSystem() { wrapper.setConfig(nullptr); }
};
