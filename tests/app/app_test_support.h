// Shared helpers of the application-core tests.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/encoder_instance.h"
#include "app/soundcard_services.h"
#include "net/destination_command.h"
#include "tests/support/sanitizer_slowdown.h"
#include "tests/support/temp_folder.h"

namespace app_testing {

using testsupport::TempFolder;

// Waits (at most timeoutMs) until condition holds.
template <class Condition>
bool waitFor(Condition condition, long long timeoutMs = 5000) {
  // A hang guard: a sanitizer build or a machine whose cores are all taken
  // gets there later.
  const long long guardMs = timeoutMs * testsupport::kSlowdown * testsupport::machineLoadFactor();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Every kovalink_*.log file of a folder, concatenated in name order.
inline std::string readLogFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kovalink_", 0) == 0) names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) {
    std::ifstream in(name, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

inline int countOccurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A sound-card input without PortAudio: a fixed device list and sources
// that count their starts and stops.
class FakeSoundcards final : public SoundcardServices {
 public:
  class Source final : public EncoderSource {
   public:
    explicit Source(int device, std::atomic<int>* allStarts = nullptr) : deviceIndex(device), allStarts_(allStarts) {}
    void start() override {
      ++starts;
      if (allStarts_) ++*allStarts_;
    }
    void stop() override { ++stops; }
    std::atomic<int> deviceIndex;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

   private:
    std::atomic<int>* allStarts_;
  };

  void startWorker(KovalinkInstanceConfig* config) override {
    ++workerStarts;
    newsTo.store(config);
  }
  void detachWorker(KovalinkInstanceConfig*) override {
    ++workerDetaches;
    newsTo.store(nullptr);
  }
  std::vector<SoundcardEntry> listSoundcards(int) override {
    ++listings;
    if (duringListing) duringListing();
    std::lock_guard<std::mutex> lock(entriesMutex);
    return entries;
  }
  int findInputSoundcard() override { return defaultDevice.load(); }
  std::uint64_t requestsGivenUp() override { return givenUp.load(); }
  bool libraryAnswers() override { return answers.load(); }
  // The cards listed from now on (any thread).
  void setEntries(std::vector<SoundcardEntry> list) {
    std::lock_guard<std::mutex> lock(entriesMutex);
    entries = std::move(list);
  }
  std::unique_ptr<EncoderSource> createSource(TRPSender&, int deviceIndex, const std::string& deviceKey,
                                              KovalinkInstanceConfig*) override {
    auto source = std::make_unique<Source>(deviceIndex, &sourceStarts);
    lastKey = deviceKey;
    lastSource.store(source.get());
    ++created;
    return source;
  }
  bool isSoundcardSource(EncoderSource& source) override { return dynamic_cast<Source*>(&source) != nullptr; }
  void changeDevice(EncoderSource& source, int deviceIndex, const std::string& deviceKey) override {
    static_cast<Source&>(source).deviceIndex.store(deviceIndex);
    lastKey = deviceKey;
    ++changes;
  }
  std::string libraryFailure() override { return failure; }
  bool streamed() override { return hasStreamed.load(); }
  void boundWaits() override {
    if (onBoundWaits) onBoundWaits();
  }

  std::mutex entriesMutex;
  std::vector<SoundcardEntry> entries;  // set before the start, or through setEntries
  std::atomic<int> defaultDevice{-1};
  // Runs inside each listing (a test holds the listing there, or has it run out of time).
  std::function<void()> duringListing;
  std::atomic<int> listings{0};
  std::atomic<std::uint64_t> givenUp{0};
  std::atomic<bool> answers{true};
  // Whether the library answers, told as the wrapper tells it.
  void answer(bool now) {
    answers.store(now);
    if (KovalinkInstanceConfig* config = newsTo.load()) config->tellNews();
  }
  std::atomic<KovalinkInstanceConfig*> newsTo{nullptr};
  std::atomic<int> workerStarts{0};
  std::atomic<int> workerDetaches{0};
  std::atomic<int> created{0};
  std::atomic<int> sourceStarts{0};  // of every source made, including those gone since
  std::atomic<int> changes{0};
  std::atomic<Source*> lastSource{nullptr};
  std::string lastKey;  // the key the last source was made or changed with
  std::string failure;  // set before the start: the library failed so (the program restarts)
  std::atomic<bool> hasStreamed{false};  // a card of this start streamed before the library failed
  // Set before the start: runs at each bound of the waits (a stop, or the
  // restart for a failed library, once asked for; on the asking thread).
  std::function<void()> onBoundWaits;
};

// Keeps every destination command in order of queuing.
class RecordingDestinations final : public DestinationCommandSink {
 public:
  int takeDestinationId() override { return nextId++; }
  void queueDestinationCommand(const Networking::DestinationCommand& command) override {
    std::lock_guard<std::mutex> lock(mutex);
    commands.push_back(command);
  }
  std::vector<Networking::DestinationCommand> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Networking::DestinationCommand> taken;
    taken.swap(commands);
    return taken;
  }

  int nextId = 0;
  std::mutex mutex;
  std::vector<Networking::DestinationCommand> commands;
};

}  // namespace app_testing
