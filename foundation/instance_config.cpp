#include "foundation/instance_config.h"

void InstanceSettings::setText(int index, std::string_view value) {
  if (index < 0 || index >= kTextCount) return;
  std::lock_guard<std::mutex> lock(textMutex_);
  texts_[index].assign(value);
}

std::string InstanceSettings::text(int index) const {
  if (index < 0 || index >= kTextCount) return {};
  std::lock_guard<std::mutex> lock(textMutex_);
  return texts_[index];
}

bool InstanceSettings::textEmpty(int index) const {
  if (index < 0 || index >= kTextCount) return true;
  std::lock_guard<std::mutex> lock(textMutex_);
  return texts_[index].empty();
}

std::string InstanceSettings::exchangeText(int index, std::string_view value) {
  if (index < 0 || index >= kTextCount) return {};
  std::lock_guard<std::mutex> lock(textMutex_);
  std::string old = std::move(texts_[index]);
  texts_[index].assign(value);
  return old;
}

KovalinkInstanceConfig::KovalinkInstanceConfig(const platform::Clock& clock) : logger_(clock) {}

KovalinkInstanceConfig::~KovalinkInstanceConfig() {
  // Status first, then the hooks; the logger goes with the members after them.
  setStatus(nullptr);
  processedInputHook.reset();
  rawInputHook.reset();
}

std::shared_ptr<KovalinkStatus> KovalinkInstanceConfig::status() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

void KovalinkInstanceConfig::setStatus(std::shared_ptr<KovalinkStatus> status) {
  std::shared_ptr<KovalinkStatus> old;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    old = std::move(status_);
    status_ = std::move(status);
  }
}

GpsStampStatistics KovalinkInstanceConfig::gpsStatistics() const {
  std::lock_guard<std::mutex> lock(gpsMutex_);
  return gpsStatistics_;
}

void KovalinkInstanceConfig::setGpsStatistics(const GpsStampStatistics& statistics) {
  std::lock_guard<std::mutex> lock(gpsMutex_);
  gpsStatistics_ = statistics;
}
