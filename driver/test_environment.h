// A fresh program state and DOS for driver tests: settings and status at their
// start values, standard output captured in memory, keys from a list.
#pragma once

#include <string>
#include <string_view>

#include "driver/program_state.h"
#include "pc/dos.h"
#include "settings/link_settings.h"
#include "status/status_code.h"

namespace kpz::testing {

class DriverTest {
 public:
  // terminal: standard output counts as the console (unbuffered, on the screen).
  explicit DriverTest(std::string_view keys = {}, bool terminal = false)
      : sink_(terminal), keys_(keys), dos_(sink_, keys_) {
    resetProgramState();
    dos_.makeCurrent();
  }

  // Everything standard output received so far.
  std::string output() {
    dos_.flush();
    return sink_.bytes();
  }
  pc::DosEnvironment& dos() { return dos_; }
  pc::KeyQueue& keys() { return keys_; }
  const pc::Screen& screen() const { return dos_.screen(); }

 private:
  pc::MemorySink sink_;
  pc::KeyQueue keys_;
  pc::DosEnvironment dos_;
};

}  // namespace kpz::testing
