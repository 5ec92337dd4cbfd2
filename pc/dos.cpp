/*
 * Carries out a program's output, text file reads and break checks on whichever environment was
 * made current last. Output to a terminal goes to the screen model and then to the display; other
 * output goes to the sink, either at once or through a block buffer. The services begin with
 * checkBreak, which may run the program's handler or leave by throwing RunEnded before the service
 * has done anything. A file handle is an index into a table of slots, while the record of what was
 * read is kept in a separate list that outlasts the close.
 */
#include "pc/dos.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "pc/machine.h"
#include "pc/terminal_display.h"

namespace kpz::pc {

namespace {
DosEnvironment* currentEnvironment = nullptr;

constexpr std::uint8_t kCtrlZ = 26;  // ends a text file
}  // namespace

struct DosEnvironment::TextFile {
  struct Closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
  };
  // Closes the stream when its slot is reset or the environment goes; a failed fopen leaves it
  // null and nothing is closed.
  std::unique_ptr<std::FILE, Closer> file;
  bool ended = false;      // Ctrl-Z, the end or an error was met
  // An index rather than a pointer, since textFilesRead_ may move its entries as it grows.
  std::size_t record = 0;  // its entry in textFilesRead_
  bool lineOpen = false;   // the last character read was not a line feed
};

namespace {
std::unique_ptr<Display> displayFor(OutputSink& output) {
  if (output.isTerminal()) {
    return std::make_unique<TerminalDisplay>(output);
  }
  return std::make_unique<NoDisplay>();
}
}  // namespace

DosEnvironment::DosEnvironment(OutputSink& output, Display& display, Keyboard& keyboard)
    : output_(output), display_(display), keyboard_(keyboard) {}

// ownDisplay_ is declared before display_, so it is already built when the reference is bound to
// it.
DosEnvironment::DosEnvironment(OutputSink& output, Keyboard& keyboard)
    : output_(output),
      ownDisplay_(displayFor(output)),
      display_(*ownDisplay_),
      keyboard_(keyboard) {}

DosEnvironment::~DosEnvironment() {
  // Another environment may have become current since; destroying this one must not unset that.
  if (currentEnvironment == this) {
    currentEnvironment = nullptr;
  }
}

DosEnvironment& DosEnvironment::current() {
  if (currentEnvironment == nullptr) {
    std::fputs("kpz: a DOS service was called with no DosEnvironment current\n", stderr);
    std::abort();
  }
  return *currentEnvironment;
}

bool DosEnvironment::hasCurrent() {
  return currentEnvironment != nullptr;
}

void DosEnvironment::makeCurrent() {
  currentEnvironment = this;
}

void DosEnvironment::setWorkingDirectory(std::filesystem::path directory) {
  workingDirectory_ = std::move(directory);
}

void DosEnvironment::checkBreak(CallKind kind) {
  // A handler may call services itself. They return here without taking the request, so the
  // handler is not entered again and a further break stays pending until it is done.
  if (inBreakHandler_ || (kind == CallKind::kOther && breakCheck_ == 0)) {
    return;
  }
  if (!keyboard_.takeBreakRequest()) {
    return;
  }
  ++breakHandlerCalls_;
  // Starting at 0 makes a missing handler end the program just as a handler returning 0 does.
  int goOn = 0;
  if (breakHandler_ != nullptr) {
    inBreakHandler_ = true;
    try {
      goOn = breakHandler_();
    } catch (...) {
      inBreakHandler_ = false;
      throw;
    }
    inBreakHandler_ = false;
  }
  if (goOn == 0) {
    // Text still in the stream buffer goes out before the exception unwinds the program.
    flush();
    throw RunEnded("ended by Ctrl-C", RunEnd::kBreak);
  }
}

// ---------------------------------------------------------------- standard output

void DosEnvironment::writeStandardOutput(std::string_view bytes) {
  checkBreak(CallKind::kCharacterIo);
  if (output_.isTerminal()) {
    // The stream is in text mode: a line feed reaches the screen as CR LF. On
    // the host terminal its own output processing adds the CR.
    for (const char byte : bytes) {
      const auto character = static_cast<std::uint8_t>(byte);
      if (character == '\n') {
        screen_.teletype('\r');
      }
      screen_.teletype(character);
    }
    display_.teletype(bytes);
    return;
  }
  if (output_.takesBytesAsWritten()) {
    output_.write(bytes);
    return;
  }
  // Fully buffered: the stream goes out in whole blocks, the rest at exit.
  streamBuffer_.append(bytes);
  // With 500 bytes held and 600 added, 1100 / 512 gives 2 blocks: 1024 bytes go out and 76 stay.
  std::size_t blocks = streamBuffer_.size() / kStreamBufferSize;
  if (blocks > 0) {
    output_.write(std::string_view(streamBuffer_).substr(0, blocks * kStreamBufferSize));
    streamBuffer_.erase(0, blocks * kStreamBufferSize);
  }
}

void DosEnvironment::flush() {
  if (!streamBuffer_.empty()) {
    output_.write(streamBuffer_);
    streamBuffer_.clear();
  }
}

// The console's text on the screen model and on the host's display in the
// terminal's own colours.
void DosEnvironment::teletypeToConsole(std::string_view bytes) {
  // Unlike writeStandardOutput, this puts no CR before a line feed on the screen model.
  for (const char byte : bytes) {
    screen_.teletype(static_cast<std::uint8_t>(byte));
  }
  display_.teletype(bytes);
}

// On redirected output this byte can arrive ahead of earlier text that streamBuffer_ still holds.
void DosEnvironment::directConsoleOutput(std::uint8_t character) {
  checkBreak(CallKind::kCharacterIo);
  if (output_.isTerminal()) {
    teletypeToConsole(std::string_view(reinterpret_cast<const char*>(&character), 1));
  } else {
    // Straight to the handle: the stream's buffer is not involved.
    output_.write(std::string_view(reinterpret_cast<const char*>(&character), 1));
  }
}

// ---------------------------------------------------------------- text files

namespace {

// Folds ASCII letters only; other bytes must match exactly.
std::string foldedName(std::string_view name) {
  std::string folded(name);
  for (char& character : folded) {
    if (character >= 'A' && character <= 'Z') {
      character = static_cast<char>(character - 'A' + 'a');
    }
  }
  return folded;
}

// DOS names are not case-sensitive: "mrk.cfg" also finds MRK.CFG. The exact
// name wins; among other spellings the first in sorted order, so that the
// same directory always gives the same file.
std::optional<std::filesystem::path> findFile(const std::filesystem::path& directory,
                                              std::string_view name) {
  std::error_code error;
  const std::filesystem::path exact = directory / std::string(name);
  if (std::filesystem::is_regular_file(exact, error)) {
    return exact;
  }
  // The scan below compares bare file names in one directory, so a name with a path in it could
  // never match.
  if (name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string wanted = foldedName(name);
  std::optional<std::filesystem::path> found;
  // workingDirectory_ is empty until set, and an empty path cannot be iterated.
  const std::filesystem::path where = directory.empty() ? std::filesystem::path(".") : directory;
  for (std::filesystem::directory_iterator entry(where, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string candidate = entry->path().filename().string();
    // Directory order is unspecified, so each match is compared with the best so far: of Mrk.cfg
    // and MRK.CFG the latter wins, as capitals sort first.
    if (foldedName(candidate) == wanted && entry->is_regular_file(error) &&
        (!found || candidate < found->filename().string())) {
      found = entry->path();
    }
  }
  return found;
}

}  // namespace

Stdio::FileHandle DosEnvironment::openTextFile(const char* name) {
  checkBreak(CallKind::kOther);
  const std::optional<std::filesystem::path> path = findFile(workingDirectory_, name);
  if (!path) {
    return Stdio::kNoFile;
  }
  auto file = std::make_unique<TextFile>();
  // Opened in binary because readLine applies the CR and Ctrl-Z rules itself.
  file->file.reset(std::fopen(path->c_str(), "rb"));
  if (!file->file) {
    return Stdio::kNoFile;
  }
  file->record = textFilesRead_.size();
  // Entered before the observer runs, so that it already finds this file in the list.
  textFilesRead_.push_back(TextFileRead{name, {}, false});
  if (textFileOpened_) {
    textFileOpened_();
  }
  // The lowest free slot is reused and the others never shift: with 0, 1 and 2 open, closing 1
  // makes the next open return 1.
  for (std::size_t slot = 0; slot < files_.size(); ++slot) {
    if (!files_[slot]) {
      files_[slot] = std::move(file);
      return static_cast<Stdio::FileHandle>(slot);
    }
  }
  files_.push_back(std::move(file));
  return static_cast<Stdio::FileHandle>(files_.size() - 1);
}

int DosEnvironment::readLine(Stdio::FileHandle handle, char* buffer, int size) {
  checkBreak(CallKind::kOther);
  // A bad handle or buffer returns 0 with the buffer untouched; at the end of the file the result
  // is also 0, but the buffer holds an empty string.
  if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() ||
      !files_[static_cast<std::size_t>(handle)] || buffer == nullptr || size <= 0) {
    return 0;
  }
  TextFile& file = *files_[static_cast<std::size_t>(handle)];
  int stored = 0;
  // One byte is kept for the terminator: size 8 takes at most 7 characters, and the rest of a
  // longer line comes with the next read.
  while (stored < size - 1 && !file.ended) {
    const int next = std::fgetc(file.file.get());
    if (next == EOF || next == kCtrlZ) {
      // Remembered in the file, so later reads never go past a Ctrl-Z to the bytes behind it.
      file.ended = true;
      break;
    }
    if (next == '\r') {
      continue;
    }
    buffer[stored++] = static_cast<char>(next);
    if (next == '\n') {
      break;
    }
  }
  buffer[stored] = '\0';
  noteRead(file, std::string_view(buffer, static_cast<std::size_t>(stored)));
  return stored;
}

void DosEnvironment::noteRead(TextFile& file, std::string_view text) {
  TextFileRead& read = textFilesRead_[file.record];
  for (const char character : text) {
    // A line read in pieces stays one entry: with size 4, "abcdef" and its line feed arrive as
    // "abc", "def" and the line feed alone, and lineOpen joins them.
    if (!file.lineOpen) {
      read.lines.emplace_back();
      file.lineOpen = true;
    }
    if (character == '\n') {
      file.lineOpen = false;
    } else {
      read.lines.back().push_back(character);
    }
  }
  // Stays false if the program stops after the last line feed without another read that meets the
  // end.
  read.reachedEnd = file.ended;
}

void DosEnvironment::closeFile(Stdio::FileHandle handle) {
  checkBreak(CallKind::kOther);
  // The slot is emptied but not removed, which keeps other handles valid; closing twice does
  // nothing.
  if (handle >= 0 && static_cast<std::size_t>(handle) < files_.size()) {
    files_[static_cast<std::size_t>(handle)].reset();
  }
}

}  // namespace kpz::pc
