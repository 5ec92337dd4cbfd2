// What the program's image store holds, built from two record streams: the
// modem code split into six chunks, its CRC-16 and the progress step; how the
// blocks lie in the store's memory; and the C++ source with which the build
// embeds a store. The build-time generator and the host, which fills the store
// from files at run time, both build it here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kpz::firmware {

inline constexpr std::size_t kChunkCount = 6;
inline constexpr std::size_t kProgressCells = 50;
inline constexpr std::size_t kMaxBlockBytes = 65535;  // a block's length is a 16-bit count
inline constexpr std::size_t kParagraph = 16;         // bytes

struct StoreContents {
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

// The store of a loader and a modem code image read from files: the modem
// code split as evenly as six chunks allow, its CRC, and the progress step
// that fills the bar's 50 cells.
StoreContents storeFor(std::vector<std::uint8_t> loader, std::vector<std::uint8_t> modemCode);

// Fills in the CRC for these images, chunk lengths and progress step.
StoreContents embed(std::vector<std::uint8_t> loader, std::vector<std::uint8_t> modemCode,
                    const std::array<std::uint16_t, kChunkCount>& chunkLengths,
                    std::uint16_t progressStep);

// The blocks as they lie in the store's memory: the six chunks in stream
// order and then the loader, each from a paragraph of its own.
struct StoreLayout {
  std::vector<std::uint8_t> memory;                // up to the end of the loader's last paragraph
  std::array<std::uint16_t, kChunkCount> bases{};  // paragraphs of the chunks
  std::uint16_t loaderBase = 0;                    // paragraph of the loader
};
StoreLayout layOut(const StoreContents& images);

// The generated source that defines the store; origin says in a comment where
// the images came from, loaderFile and modemCodeFile name the files embedded
// (empty: the built-in test firmware).
std::string imageSource(const StoreContents& images, const std::string& origin,
                        const std::string& loaderFile, const std::string& modemCodeFile);

}  // namespace kpz::firmware
