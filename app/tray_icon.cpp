#include "app/tray_icon.h"

#include "foundation/instance_config.h"
#include "platform/thread.h"

TrayIcon::~TrayIcon() { removeTrayIcon(); }

void TrayIcon::addTrayIcon(KovalinkInstanceConfig* config) {
  if (thread_.joinable()) return;
  config_ = config;
  stop_.reset();
  present_.store(true);
  if (config_) config_->logger().log(AsyncLog::kLevelInfo, "Tray icon \"{}\" added (starting)", kTipText);
  thread_ = platform::startThread("Tray icon", platform::kPriorityLowest, 0, [this] { trayIconThread(); });
}

void TrayIcon::trayIconThread() {
  if (stop_.isSet()) return;
  runningImage_.store(true);
  if (config_) config_->logger().log(AsyncLog::kLevelInfo, "Tray icon \"{}\" running", kTipText);
  stop_.wait();
}

void TrayIcon::removeTrayIcon() {
  stop_.set();
  if (thread_.joinable()) thread_.join();
  if (!present_.exchange(false)) return;
  runningImage_.store(false);
  if (config_) config_->logger().log(AsyncLog::kLevelInfo, "Tray icon \"{}\" removed", kTipText);
}
