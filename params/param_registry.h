// The settings page of the encoder: its element table (which the registry
// is), the option lists known only at run time (network interfaces, sound
// cards), the settings guard, and the parts that work on them: the settings
// store (the file), the page walks and the destination rows' callbacks.
#pragma once

#include <vector>

#include "foundation/version.h"
#include "params/destination_rows.h"
#include "params/element_table.h"
#include "params/encoder_settings_block.h"
#include "params/enum_option.h"
#include "params/page_walks.h"
#include "params/param.h"
#include "params/param_ids.h"
#include "params/settings_guard.h"
#include "params/settings_store.h"
#include "params/soundcard_list.h"

class SettingsModel;

// The inputs of every definition walk. Position counts the elements the walk
// has passed; after a complete walk it equals the element count.
struct DefinitionWalkContext {
  SettingsModel* model = nullptr;
  int position = 0;
  ParamNameRecord section{"FAKE DUMMY"};
};

// Converts an address text of family AF_INET or AF_INET6 (the text cut to 65
// characters; an IPv6 scope suffix "%..." is allowed) into 4 or 16 bytes in
// network order. False, and nothing written, for a text that is no address of
// that family or another family.
bool parseAddress(int family, const char* text, unsigned char out[16]);

class ParamRegistry : public ElementTable {
 public:
  // One destination row of the page per row of the settings block.
  static constexpr int kDestinationRows = EncoderSettingsBlock::kDestinationCount;
  // Each destination row has four elements (the page table is checked
  // against it when it is compiled).
  static constexpr int kElementsPerRow = 4;
  static constexpr const char* kSoftwareVersion = kovalink::kVersionText;
  // The entry value of the interface choice "Automatic": the system's route.
  static constexpr int kAutomaticInterface = destination_row::kAutomaticInterface;

  // An empty registry (the element kinds' tests build their own elements).
  explicit ParamRegistry(ParamOwner* owner = nullptr);
  // The encoder's registry: the option lists, then every element of the
  // page, built from the model's current values.
  ParamRegistry(SettingsModel* model, ParamOwner* owner, SoundcardListProvider& soundcards = NoSoundcards::instance());
  ~ParamRegistry();

  // Deletes every element, frees the option lists and leaves an empty
  // registry (shut-down).
  void destroy();

  SettingsStore& store() { return store_; }
  PageWalks& walks() { return walks_; }
  DestinationRows& rows() { return rows_; }
  // Saving, importing and the walks take its mutex (recursive). Hold it
  // around changes of elements made outside the walks to keep saves
  // consistent.
  SettingsGuard& guard() { return guard_; }
  platform::RecursiveTimedMutex& settingsMutex() { return guard_.mutex(); }

  SettingsModel* model() const { return model_; }
  // True once the definitions built the whole page.
  bool isEncoderPage() const;

  // Option lists: input sound cards, network interfaces ("Automatic", then
  // the adapters with an IPv4 address).
  const std::vector<EnumOption>& inputDevices() const { return inputDevices_; }
  // The input sound cards as the sound system lists them once it answers
  // (after the page was built): the choices that offer them take the new
  // list (see PEnum::replaceEntries). The caller holds off everything that
  // reads the elements (the settings mutex, the web server's request mutex).
  void setInputDevices(const std::vector<SoundcardEntry>& devices);
  const std::vector<EnumOption>& networkInterfaces() const { return networkInterfaces_; }

 private:
  void buildNetworkInterfaceList();
  void buildEncoderSettings();

  SettingsModel* model_ = nullptr;
  std::vector<EnumOption> inputDevices_;
  std::vector<EnumOption> networkInterfaces_;
  SettingsGuard guard_;
  SettingsStore store_;
  PageWalks walks_;
  DestinationRows rows_;
};
