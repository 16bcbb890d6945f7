// Reader and checker for erasure-code reference vectors, shared by the
// erasure_check tool and the unit tests.
//
// File format (line oriented; '#' lines and empty lines are comments):
//   case k=K m=M bytes=B seed=S [set=...]
//   data I HEX          K lines, the data blocks in order
//   result R            the expected return value
//   recovery J HEX      M lines when R == 0
//   end
#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "codec/cauchy256.h"

namespace codec {

struct ErasureVectorCase {
  int line = 0;  // line of the "case" header, for messages
  int k = 0;
  int m = 0;
  int blockBytes = 0;
  std::vector<std::vector<std::uint8_t>> data;
  int result = 0;
  std::vector<std::vector<std::uint8_t>> recovery;
};

// Reads every case. On a malformed file returns false and sets error to a text
// naming the line; cases read before it stay in cases.
bool readErasureVectors(std::istream& in, std::vector<ErasureVectorCase>& cases, std::string& error);

// Runs erasureEncode on the case. Returns an empty text when the result and
// every expected recovery block match, else a one-line description of the first
// difference.
std::string checkErasureVector(ErasureWorkspace& workspace, const ErasureVectorCase& c);

// "case k=K m=M bytes=B (line L)", the prefix of checkErasureVector's messages.
std::string describeErasureVector(const ErasureVectorCase& c);

}  // namespace codec
