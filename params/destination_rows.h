// The destination rows' side of the list manager: its entry callbacks keep
// each row's four elements and the settings block's row together.
#pragma once

class ParamRegistry;
class PListManager;

class DestinationRows {
 public:
  explicit DestinationRows(ParamRegistry& registry) : registry_(registry) {}

  // Row n back to its fields' defaults (off, empty host, port 8854) and the
  // interface "Automatic" in the settings block and the elements. The settings
  // application then removes what ran for it.
  void clearDestinationSlot(long long n);
  // Row `to` takes row `from`'s elements' values and settings-block fields.
  void copyDestinationSlot(long long from, long long to);
  // The row's four elements active or not; their view-slot-30 change flags
  // are cleared so a list edit does not count as a setting.
  void setDestinationSlotState(long long n, bool active);
  // The row's interface choice's key into the settings block.
  void copyInterfaceName(int row);
  // Whether row n holds anything an operator wrote: on, an address, a port
  // other than 8854 or an interface named. "Automatic" names none: it is what
  // a list edit gives a row it makes or empties, and what a row without a
  // choice sends through.
  bool holdsSetting(long long n);

  // The row (0..99) whose element has this ID, or -1 for an element of no row.
  static int rowOf(int id);
  // The list manager of the rows; null on a page without one.
  PListManager* list() const;

 private:
  ParamRegistry& registry_;
};
