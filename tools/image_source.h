// The C++ source that embeds both images in the program: one 16-byte aligned
// array holding the six modem code chunks and then the loader, each block on
// its own 16-byte boundary, with the chunk table and the constants beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kpz::tools {

inline constexpr std::size_t kChunkCount = 6;
inline constexpr std::size_t kProgressCells = 50;

struct EmbeddedImages {
  std::vector<std::uint8_t> loader;
  std::vector<std::uint8_t> modemCode;
  std::array<std::uint16_t, kChunkCount> chunkLengths{};  // bytes, sum = modemCode.size()
  std::uint16_t expectedModemCodeCrc = 0;
  std::uint16_t progressStep = 0;  // bytes per progress cell
};

// Six chunk lengths of 1 to 65,535 bytes that add up to length, as equal as
// they can be. length must lie between 6 and 6 x 65,535.
std::array<std::uint16_t, kChunkCount> splitEvenly(std::size_t length);

// Bytes per progress cell: length / 50, never 0. A block is drawn after every
// step bytes, so an image under 2,550 bytes could draw more blocks than the
// bar has cells with that step; then it is rounded up instead, and the bar
// stops short of full rather than running past its end.
std::uint16_t progressStepFor(std::size_t length);

// Fills in the CRC for these images, chunk lengths and progress step.
EmbeddedImages embed(std::vector<std::uint8_t> loader, std::vector<std::uint8_t> modemCode,
                     const std::array<std::uint16_t, kChunkCount>& chunkLengths,
                     std::uint16_t progressStep);

// The generated source; origin says in a comment where the images came from.
std::string imageSource(const EmbeddedImages& images, const std::string& origin);

}  // namespace kpz::tools
