// Reading a settings file of 100 MB (one line, or a file of keys) takes the
// reader's 1 MiB and no more: time and the bytes it holds stay those of a
// 1 MiB file. The parse of a 1 MiB line is timed on its own too, to show it
// is linear in the line's length, and so is that of a text damaged
// throughout (NUL bytes alone, or a NUL byte in every key line), with the
// faults told.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "params/settings_file.h"

namespace {

std::string writeFile(const std::string& text) {
  char name[] = "/tmp/kovalink-settings-bench-XXXXXX";
  const int fd = mkstemp(name);
  std::size_t at = 0;
  while (fd >= 0 && at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  return name;
}

void readLargeFile(benchmark::State& state, bool oneLine) {
  std::string text = "[Web interface]\r\nPort=0\r\n";
  if (oneLine) {
    text += std::string(100'000'000, 'x');
  } else {
    while (text.size() < 100'000'000) text += "Key " + std::to_string(text.size()) + "=value\r\n";
  }
  const std::string name = writeFile(text);
  text.clear();
  text.shrink_to_fit();
  SettingsReadReport report;
  for (auto _ : state) {
    SettingsMap map;
    benchmark::DoNotOptimize(readIniFile(name.c_str(), map, PosixSettingsFileSystem::instance(), &report));
  }
  std::remove(name.c_str());
  state.SetLabel(report.problem.substr(report.problem.find(" is ")));
}

void parseLongLine(benchmark::State& state) {
  const std::string text = "[s]\n" + std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\n";
  for (auto _ : state) {
    SettingsMap map;
    parseSettingsText(text, map);
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void parseDamagedText(benchmark::State& state, bool nulsOnly) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::string text = "[s]\n";
  if (nulsOnly) {
    text += std::string(size, '\0');
  } else {
    while (text.size() < size) text += "Key " + std::to_string(text.size()) + "=val" + std::string(1, '\0') + "ue\r\n";
  }
  for (auto _ : state) {
    SettingsMap map;
    SettingsTextFaults faults;
    parseSettingsText(text, map, &faults);
    benchmark::DoNotOptimize(faults);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(parseDamagedText, nul_bytes, true)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseDamagedText, nul_in_every_key, false)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(readLargeFile, one_line_100MB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readLargeFile, keys_100MB, false)->Unit(benchmark::kMillisecond);
BENCHMARK(parseLongLine)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
