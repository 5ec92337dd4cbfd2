#include "host/console/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kpz::host {

std::string holdStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // Standard input opened for writing only, the outputs for reading only.
    const int mode = descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    // The lowest free number is the one closed: those below it are open.
    const int opened = ::open("/dev/null", mode);
    if (opened < 0) {
      return std::string("cannot open /dev/null: ") + std::strerror(errno);
    }
    if (opened != descriptor) {
      const bool moved = ::dup2(opened, descriptor) == descriptor;
      ::close(opened);
      if (!moved) {
        return std::string("cannot take descriptor ") + std::to_string(descriptor) + ": " +
               std::strerror(errno);
      }
    }
  }
  return "";
}

}  // namespace kpz::host
