// The element classes of kinds this encoder does not build: what such an
// element offers its "/objects.js" declaration and its legacy page widget.
// An element of one of their type codes must be of its class
// (checkElementKinds).
#pragma once
#include <cstdint>

#include "params/param.h"

namespace web {

class ScriptDbScale : public Param {  // type code 20
 public:
  using Param::Param;
  virtual float scaleRange() const = 0;
  virtual float scaleTop() const = 0;
};
class ScriptPercentageFlag : public Param {  // type code 17
 public:
  using Param::Param;
  virtual std::uint8_t percentageFlag() const = 0;
};
class ScriptLinkTarget : public Param {  // type code 53
 public:
  using Param::Param;
  virtual const char* linkAddress() const = 0;
  virtual bool linkIsUpload() const = 0;
};

}  // namespace web
