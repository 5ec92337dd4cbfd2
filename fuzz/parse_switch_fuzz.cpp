// parseSwitch on any argument text: it returns a status from 2 to 12 and
// never reads past the argument's end. Keys for the credits screen are always
// there, and its output goes to memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/program_state.h"
#include "driver/switches.h"
#include "pc/dos.h"
#include "settings/link_settings.h"

namespace {

// An endless supply of keys.
class AnyKey final : public kpz::pc::Keyboard {
 public:
  bool keyAvailable() override { return true; }
  std::uint16_t takeKey() override { return 'k'; }
  void waitForKey() override {}
  bool takeBreakRequest() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kpz::pc::MemorySink sink(/*terminal=*/(size % 2) == 0);
  AnyKey keys;
  kpz::pc::DosEnvironment dos(sink, keys);
  dos.makeCurrent();
  kpz::resetProgramState();

  // The argument as the program gets it: the bytes up to the first zero byte.
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const kpz::StatusCode status = kpz::parseSwitch(argument.c_str());
  if (status < 2 || status > 12) {
    std::abort();
  }
  return 0;
}
