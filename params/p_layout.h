// Elements without a value that give the settings page its shape: groups
// (PSubLevel), collapsible headings (PHr) and line or column breaks (PBr).
#pragma once

#include "params/param.h"

class PSubLevel : public Param {
 public:
  // level: nesting depth in the page tree, 0 for the root group.
  PSubLevel(ParamOwner* owner, char* viewTextArea, int id, int level, const ParamLabelList& labels);
  bool isDefault() override { return true; }

  int level;
};

class PHr : public Param {
 public:
  PHr(ParamOwner* owner, char* viewTextArea, int id, const char* heading, int columns);
  char* describe(int view, int line) override;  // the heading followed by "|"
  bool isDefault() override { return true; }

  bool collapsed = true;  // the section starts closed
  int columns;            // columns of the elements under it
  int extra1 = -1;
  int extra2 = -1;
};

class PBr : public Param {
 public:
  PBr(ParamOwner* owner, char* viewTextArea, int columns);  // ID -1: never in the ID table
  char* describe(int view, int line) override;              // the empty text

  bool breakFlag = false;
  bool columnBreak = true;  // a new column block instead of a plain line break
  int columns;
};
