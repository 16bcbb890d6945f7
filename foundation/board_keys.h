// Every message-board key of the program, allotted here so no two status
// lines share one by accident. Key 0 appends a new entry; a post under any
// other key replaces (or marks) the entry that holds it.
#pragma once

namespace board_key {

// The codec's status lines.
constexpr int kNoPackets = 1;
constexpr int kStreamBack = 2;
constexpr int kLossBase = 3;  // + the loss event's id
constexpr int kInputLevel = 6;
constexpr int kWrongVersion = 9;

// The demodulator and the sound card.
constexpr int kNonFiniteInput = 1301;
constexpr int kFftFailure = 1302;
constexpr int kRateRefused = 1303;
constexpr int kSoundcardWatchdog = 1311;
constexpr int kSoundcardOpen = 1312;
constexpr int kSoundSystem = 1313;  // a sound-library call that does not return

// The encoder instance.
constexpr int kCorrectionRefused = 5001;

// The GPS receiver and the input FIFO.
constexpr int kGpsDevice = 8001;
constexpr int kFifoReset = 8002;

// The log file.
constexpr int kLogSpace = 11001;

// The settings file.
constexpr int kSettingsSave = 12001;
constexpr int kSettingsText = 12002;
constexpr int kSettingsRead = 12003;

// The web server.
constexpr int kWebListen = 13001;
constexpr int kWebAutoSave = 13002;
constexpr int kWebAllowList = 13003;
constexpr int kWebResources = 13004;
constexpr int kWebDisplays = 13005;
constexpr int kWebBadCharacters = 13006;  // requests with bad characters (a repeating condition)
constexpr int kWebFlood = 13007;          // an address sending more requests than are served (a repeating condition)

// The network code.
constexpr int kProtectionNoKey = 21001;
constexpr int kClockOffset = 21002;
// One entry per destination row and condition: the condition's base plus the
// row (0..99). A destination without a row (added by the offline tool or a
// test) takes the second hundred, by its ID.
constexpr int kDestinationRows = 100;
constexpr int kDestinationResolve = 22000;    // its host name does not resolve
constexpr int kDestinationSend = 22200;       // sending to it fails
constexpr int kDestinationNoAddress = 22400;  // switched on without an address
constexpr int destination(int conditionBase, int row, int destinationId) {
  return conditionBase + (row >= 0 ? row % kDestinationRows : kDestinationRows + destinationId % kDestinationRows);
}

}  // namespace board_key
