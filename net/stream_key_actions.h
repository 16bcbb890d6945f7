// The two ways the operator sets a stream key: derive it from a password, or
// type its 32 hexadecimal digits. Both hand the key to the send thread through
// the pending stream key text; the caller then applies the settings.
#pragma once
#include <string>

class KovalinkInstanceConfig;

namespace StreamKey {

constexpr const char* kDeriveFailedText = "Failed to derive key from password";
// Shown once so the operator can copy the key to the decoders; the key is never logged.
constexpr const char* kNewKeyText =
    "New stream key: {}\nSet this key on your server and all your clients so that they can decrypt the stream.";

// The same while "Password protect stream" is off: the key is stored and
// protects the stream only once the switch is on, which the words say.
constexpr const char* kNewKeyStoredText =
    "New stream key: {}\nIt is stored and will protect the stream once \"Password protect stream\" is YES. Set "
    "this key on your server and all your clients so that they can decrypt the stream.";

// Logged when a key is derived from a password: the key is on the board only.
constexpr const char* kKeyDerivedText =
    "A new stream key was derived from the password typed in New password; it is shown on the message board.";
constexpr const char* kKeyDerivedStoredText =
    "A new stream key was derived from the password typed in New password; it is shown on the message board and "
    "stored until \"Password protect stream\" is YES.";

// Derives the key of the password (Argon2i, fixed salt and limits), shows it on
// the board (as stored only while protection is off), logs that it did so
// (without the key), makes it the pending key and returns its 32 lowercase
// digits; an empty text when the derivation failed (reported). Takes about a
// quarter second and 32 MiB while it runs.
std::string deriveKeyFromPassword(std::string password, KovalinkInstanceConfig& config, bool protectionOn);

// Said when a typed key becomes the pending key; the key itself is not.
constexpr const char* kKeyActivatedText =
    "The stream key typed in New hash is now active.\nSet the same key on your server and all your clients so "
    "that they can decrypt the stream.";

constexpr const char* kKeyStoredText =
    "The stream key typed in New hash is stored. It will protect the stream once \"Password protect stream\" is "
    "YES.\nSet the same key on your server and all your clients so that they can decrypt the stream.";

// Checks a typed key text the way the sender will decode it; a valid one becomes
// the pending key, and the board and the log say so (without the key): active
// while protection is on, else stored until it is. An
// empty text is refused silently, any other bad text with the decode failure
// report. The caller passes at most the first 32 characters of what was typed.
bool activateStreamKeyText(KovalinkInstanceConfig& config, const std::string& text, bool protectionOn);

}  // namespace StreamKey
