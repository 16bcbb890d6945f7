// The intensity levels (0..3) with which a drawn point is spread over the
// four pixels around it, by its position inside the pixel in eighths.
#pragma once
#include <cstdint>

namespace web {

// levels[a][b][k]: a eighths down, b eighths right; k = 0 the pixel, 1 its
// right neighbour, 2 the pixel below, 3 below right.
void computeScopeLevels(std::uint8_t levels[8][8][4]);

}  // namespace web
