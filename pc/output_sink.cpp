/*
 * Repeats write() on a descriptor until all bytes are out or a stored errno stops it for good.
 */
#include "pc/output_sink.h"

#include <unistd.h>

#include <cerrno>

namespace kpz::pc {

DescriptorSink::DescriptorSink(int descriptor)
    : descriptor_(descriptor), terminal_(::isatty(descriptor) == 1) {}

void DescriptorSink::write(std::string_view bytes) {
  while (!bytes.empty() && error_ == 0) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      // EINTR means nothing was written, so the same bytes go again.
      if (errno != EINTR) {
        error_ = errno;
      }
      continue;
    }
    // If write() took 3 of 10 bytes, 7 remain.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace kpz::pc
