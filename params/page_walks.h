// The definition walks over the encoder's page that keep page, model and
// running encoder consistent: the status walk, the enable walk and the copy
// into the model, and the GPS status texts.
#pragma once

#include "params/param.h"

class ParamRegistry;
struct DefinitionWalkContext;

// The GPS status values: the read-outs' initial values, rewritten by
// formatStatusTexts.
struct GpsStatusValues {
  static constexpr int kTextChars = 64;
  bool gpsLock = false;
  bool nmeaData = false;
  char nmeaTimeText[kTextChars + 1] = {};
  char remainingOffsetText[kTextChars + 1] = {};
  char samplesBetweenNmeaText[kTextChars + 1] = {};
};

class PageWalks {
 public:
  explicit PageWalks(ParamRegistry& registry) : registry_(registry) {}

  // A context for one walk: position 0, section "FAKE DUMMY".
  DefinitionWalkContext freshContext() const;
  // The status walk: bit-rate selectors' active flags, the rate-limit
  // display offset, the stream-key terminator, the destination rows' change
  // tracking (interface names, used rows) and the fixed properties.
  void syncStatusElements(DefinitionWalkContext& context);
  void syncStatusElements();
  // The enable walk: every element's enabled flag from its rule, then the
  // status walk's derived properties.
  void refreshElements(DefinitionWalkContext& context);
  // Copies the element values into the model's web fields and settings
  // block (with the status walk's derived properties); a changed stream key
  // goes to the model at once.
  void readSections(DefinitionWalkContext& context);
  void readSections();
  // readSections, then the model's applySettings.
  void commitSettings();
  // Three enable walks.
  void refreshAll();
  // Start of every web update exchange and JSON request: status walk, GPS
  // status texts, the model's release of idle history buffers for the view,
  // waveTimeOffset := 0, three enable walks.
  void refreshAfterApply(int view);
  // Close of a web request: after a change refreshAll, the status walk
  // (unless an import runs) under the web-processing flag, commitSettings
  // and refreshAll; without a change refreshAll alone.
  void finishWebRequest(bool changedValues);
  // The GPS status values and read-outs from the instance's statistics.
  void formatStatusTexts();

  GpsStatusValues& gpsStatus() { return gps_; }

 private:
  enum class WalkKind { Status, Refresh, Read };
  void walkDefinitions(DefinitionWalkContext& context, WalkKind kind);

  ParamRegistry& registry_;
  GpsStatusValues gps_;
};
