// The version of kpz, kpz-modem and kpz-trace: the one that project() in the top-level
// CMakeLists.txt gives, written into the build.
#pragma once

#include <string>
#include <string_view>

namespace kpz::host {

// "1.0.0"
std::string_view projectVersion();

// kpz --version: the version, then the firmware images the build carries:
// the built-in test firmware or files embedded at build time, their sizes,
// and the CRC that checks the modem code before it is sent.
std::string kpzVersion();

// kpz-modem --version.
std::string kpzModemVersion();

// kpz-trace --version.
std::string kpzTraceVersion();

}  // namespace kpz::host
