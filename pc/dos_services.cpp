// The services of platform/dos.h as the program calls them: each acts on the
// current DosEnvironment.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/dos.h"
#include "platform/dos.h"

namespace kpz {

using pc::DosEnvironment;

void Dos::setBreakCheck(std::uint8_t on) {
  // The check comes first, so it runs under the setting in force before this call.
  DosEnvironment::current().checkBreak(DosEnvironment::CallKind::kOther);
  DosEnvironment::current().setBreakCheck(on);
}

void Dos::setBreakHandler(BreakHandler handler) {
  DosEnvironment::current().setBreakHandler(handler);
}

void Dos::directConsoleOutput(std::uint8_t character) {
  DosEnvironment::current().directConsoleOutput(character);
}

void Stdio::putLine(const char* text) {
  std::string line(text);
  line += '\n';
  DosEnvironment::current().writeStandardOutput(line);
}

void Stdio::print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // The measuring pass uses up its argument list, so the second pass needs a copy taken before it.
  std::va_list again;
  va_copy(again, arguments);
  // With no buffer this only counts: "%s" with 99 characters gives 99, and the string below gets
  // 100 bytes to hold the closing zero as well.
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // Empty output and a negative result, which reports a formatting error, write nothing.
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    // Cuts off the closing zero, which must not reach the output.
    text.resize(static_cast<std::size_t>(length));
    DosEnvironment::current().writeStandardOutput(text);
  }
  va_end(again);
}

void Stdio::putChar(char character) {
  // The length is given, so a zero byte is passed on like other characters.
  DosEnvironment::current().writeStandardOutput(std::string_view(&character, 1));
}

void Stdio::flush() {
  DosEnvironment::current().flush();
}

Stdio::FileHandle Stdio::openTextFile(const char* name) {
  return DosEnvironment::current().openTextFile(name);
}

int Stdio::readLine(FileHandle file, char* buffer, int size) {
  return DosEnvironment::current().readLine(file, buffer, size);
}

void Stdio::closeFile(FileHandle file) {
  DosEnvironment::current().closeFile(file);
}

}  // namespace kpz
