// The notification-area icon, headless: there is no desktop shell to show it
// in, so its states (start-up image, running image, removed) become log
// lines. The tray thread still runs from addTrayIcon to removeTrayIcon, as
// the icon's owner of the running image.
#pragma once
#include <atomic>
#include <thread>

#include "foundation/version.h"
#include "platform/event.h"

class KovalinkInstanceConfig;

class TrayIcon {
 public:
  static constexpr const char* kTipText = kovalink::kShortNameAndVersion;

  TrayIcon() = default;
  ~TrayIcon();  // removes a present icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Shows the start-up icon and starts the tray thread, which switches it to
  // the running icon (unless removeTrayIcon came first) and waits.
  void addTrayIcon(KovalinkInstanceConfig* config);
  // Stops and joins the tray thread, then removes the icon. Harmless without one.
  void removeTrayIcon();

  bool present() const { return present_.load(); }
  bool running() const { return runningImage_.load(); }

 private:
  void trayIconThread();

  KovalinkInstanceConfig* config_ = nullptr;
  platform::Event stop_{true};  // sticky: a stop before the thread runs is kept
  std::atomic<bool> present_{false};
  std::atomic<bool> runningImage_{false};
  std::thread thread_;
};
