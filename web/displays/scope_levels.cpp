#include "web/displays/scope_levels.h"

#include <algorithm>
#include <cmath>

namespace web {

void computeScopeLevels(std::uint8_t levels[8][8][4]) {
  for (int a = 0; a < 8; ++a) {
    for (int b = 0; b < 8; ++b) {
      float fy = static_cast<float>(a) * 0.125f;
      float fx = static_cast<float>(b) * 0.125f;
      float w[4] = {(1.0f - fy) * (1.0f - fx), (1.0f - fy) * fx, fy * (1.0f - fx), fy * fx};
      float wmax = std::max(std::max(w[0], w[1]), std::max(w[2], w[3]));
      float g = 224.0f / std::pow(wmax, 0.75f);
      for (int k = 0; k < 4; ++k) {
        int v = static_cast<int>(w[k] * g);
        levels[a][b][k] = static_cast<std::uint8_t>(std::min(v, 207) / 64);
      }
    }
  }
}

}  // namespace web
