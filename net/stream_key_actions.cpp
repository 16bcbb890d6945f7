#include "net/stream_key_actions.h"

#include <sodium.h>

#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "net/stream_key.h"
#include "net/stream_protector.h"

namespace StreamKey {

std::string deriveKeyFromPassword(std::string password, KovalinkInstanceConfig& config, bool protectionOn) {
  KeyBytes key{};
  bool ok = deriveKeyBytes(password, key);
  sodium_memzero(password.data(), password.size());
  if (!ok) {
    reportBoardAndLog(config, BoardLevel::kError, 0, AsyncLog::kLevelError, kDeriveFailedText);
    return {};
  }
  std::string text = keyToText(key);
  sodium_memzero(key.data(), key.size());
  config.messages.add(BoardLevel::kNotice, 0, protectionOn ? kNewKeyText : kNewKeyStoredText, text);
  config.logger().log(AsyncLog::kLevelInfo, protectionOn ? kKeyDerivedText : kKeyDerivedStoredText);
  config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, text);
  return text;
}

bool activateStreamKeyText(KovalinkInstanceConfig& config, const std::string& text, bool protectionOn) {
  StreamProtector checker(&config);
  if (!checker.isValidKey(text)) return false;
  config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, text);
  reportBoardAndLog(config, BoardLevel::kNotice, 0, AsyncLog::kLevelInfo,
                    protectionOn ? kKeyActivatedText : kKeyStoredText);
  return true;
}

}  // namespace StreamKey
