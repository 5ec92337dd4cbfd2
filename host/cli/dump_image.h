// kpz --dump-image=loader|modem: an embedded image as Intel HEX text, so that
// any Intel HEX tool can read what the program carries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace kpz::host {

// The raw record stream of an embedded image, "loader" or "modem" (the six
// chunks of the modem code joined); empty for any other name.
std::vector<std::uint8_t> embeddedImage(std::string_view which);

// Writes the image as Intel HEX text: ':', upper-case hex digits, one record a
// line. Returns 0; 64 (usage) with a message on standard error for an unknown
// name; 74 (I/O error) when out cannot be written.
int dumpImage(std::string_view which, std::FILE* out);

}  // namespace kpz::host
