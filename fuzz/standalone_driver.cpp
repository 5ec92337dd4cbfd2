// Runs a fuzz target without libFuzzer: every file named on the command line,
// then --runs=N inputs from a fixed-seed generator (lengths 0 to 4 KiB, with a
// bias towards printable text), so the same inputs run every time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  long runs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::strtol(argv[i] + 7, nullptr, 10);
      continue;
    }
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::mt19937_64 random(20261222);
  std::vector<std::uint8_t> input;
  for (long run = 0; run < runs; ++run) {
    const std::size_t size = random() % 4097;
    const bool text = random() % 2 == 0;
    input.resize(size);
    for (auto& byte : input) {
      byte = text ? static_cast<std::uint8_t>(" \r\n/=09AZaz:\x1A"[random() % 14])
                  : static_cast<std::uint8_t>(random());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%ld inputs passed, 0 failed\n", runs);
  return 0;
}
