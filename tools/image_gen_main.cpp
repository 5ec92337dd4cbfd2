// kpz-image-gen: writes the C++ sources that embed the firmware images, run by
// the build. The images are the built-in ones, generated from a fixed seed and
// read back against their layout, or the user's Intel HEX files.
//
//   kpz-image-gen OUT_DIR [--loader-hex=FILE] [--modem-hex=FILE]
//
// OUT_DIR receives image_data.cpp (the images as they are), two damaged
// variants for the tests (image_data_corrupt.cpp with one modem code byte
// changed, image_data_loader_damaged.cpp with one loader byte changed), and
// the raw streams loader.bin and modem.bin.
#include <sysexits.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/hex_file.h"
#include "firmware/image_builder.h"
#include "firmware/image_records.h"
#include "firmware/image_store_builder.h"

namespace {

using kpz::firmware::StoreContents;

struct Image {
  std::vector<std::uint8_t> stream;
  std::string origin;
};

bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "kpz-image-gen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool writeStream(const std::filesystem::path& path, const std::vector<std::uint8_t>& stream) {
  return writeFile(path, {reinterpret_cast<const char*>(stream.data()), stream.size()});
}

// The built-in image, or the user's file when one is named.
bool loadImage(const std::string& hexPath, const kpz::firmware::ImagePlan& plan,
               const kpz::firmware::StreamLimits& limits, Image& image) {
  if (!hexPath.empty()) {
    kpz::firmware::HexReadResult read = kpz::firmware::readHexFile(hexPath, limits);
    if (!read.error.empty()) {
      std::fprintf(stderr, "%s\n", read.error.c_str());
      return false;
    }
    // The converter checked every line; reading the raw form back as the
    // modem will read it guards the conversion itself.
    if (const auto back = kpz::firmware::readRawStream(read.stream); !back.error.empty()) {
      std::fprintf(stderr, "%s: converted %s image: %s\n", hexPath.c_str(),
                   std::string(plan.name).c_str(), back.error.c_str());
      return false;
    }
    image = {std::move(read.stream), hexPath};
    return true;
  }
  std::vector<std::uint8_t> stream = kpz::firmware::buildImage(plan);
  if (const std::string error = kpz::firmware::checkImage(stream, plan); !error.empty()) {
    std::fprintf(stderr, "kpz-image-gen: the generated %s\n", error.c_str());
    return false;
  }
  image = {std::move(stream), "built-in " + std::string(plan.name)};
  return true;
}

int run(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kpz-image-gen OUT_DIR [--loader-hex=FILE] [--modem-hex=FILE]\n");
    return EX_USAGE;
  }
  const std::filesystem::path outDir = argv[1];
  std::string loaderHex;
  std::string modemHex;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--loader-hex=")) {
      loaderHex = argument.substr(13);
    } else if (argument.starts_with("--modem-hex=")) {
      modemHex = argument.substr(12);
    } else {
      std::fprintf(stderr, "kpz-image-gen: unknown argument %s\n", argv[i]);
      return EX_USAGE;
    }
  }

  Image loader;
  Image modemCode;
  if (!loadImage(loaderHex, kpz::firmware::builtInLoaderPlan(), kpz::firmware::kLoaderLimits,
                 loader) ||
      !loadImage(modemHex, kpz::firmware::builtInModemPlan(), kpz::firmware::kModemCodeLimits,
                 modemCode)) {
    return 1;
  }
  // The built-in modem code keeps its own chunk table and progress step; an
  // image from a file is stored as kpz stores one given at run time.
  const StoreContents images = modemHex.empty()
                                   ? kpz::firmware::embed(loader.stream, modemCode.stream,
                                                          kpz::firmware::kBuiltInModemChunks,
                                                          kpz::firmware::kBuiltInProgressStep)
                                   : kpz::firmware::storeFor(loader.stream, modemCode.stream);
  const std::string origin = loader.origin + ", " + modemCode.origin;

  // The damaged variants keep the expected CRC of the sound image.
  StoreContents corrupt = images;
  corrupt.modemCode[corrupt.modemCode.size() / 2] ^= 0x01;
  StoreContents loaderDamaged = images;
  loaderDamaged.loader[loaderDamaged.loader.size() / 2] ^= 0x01;

  std::error_code error;
  std::filesystem::create_directories(outDir, error);
  if (error) {
    std::fprintf(stderr, "kpz-image-gen: cannot create %s: %s\n", outDir.c_str(),
                 error.message().c_str());
    return 1;
  }
  const bool written =
      writeFile(outDir / "image_data.cpp",
                kpz::firmware::imageSource(images, origin, loaderHex, modemHex)) &&
      writeFile(outDir / "image_data_corrupt.cpp",
                kpz::firmware::imageSource(corrupt, origin + "; one modem code byte changed",
                                           loaderHex, modemHex)) &&
      writeFile(outDir / "image_data_loader_damaged.cpp",
                kpz::firmware::imageSource(loaderDamaged, origin + "; one loader byte changed",
                                           loaderHex, modemHex)) &&
      writeStream(outDir / "loader.bin", images.loader) &&
      writeStream(outDir / "modem.bin", images.modemCode);
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    return run(argc, argv);
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "kpz-image-gen: %s\n", exception.what());
    return 1;
  }
}
