// DOS and the console library on the simulated PC: the services of
// platform/dos.h (Dos, Stdio, Console) act on the current DosEnvironment.
//
// The environment owns the state DOS keeps for a program: the break-check
// setting, the Ctrl-Break handler (INT 23h), the standard output stream's
// buffer, open text files and the text screen. Standard output goes to an
// OutputSink; when the sink is a terminal, it is the console: output is
// unbuffered and is drawn on the screen model as the BIOS teletype would.
// When it is not a terminal, the stream is fully buffered in 512-byte blocks
// and the bytes go out as written (or at once, to a sink that takes them as
// written). What the screen model shows reaches the host through a Display
// (pc/display.h): every console library operation, and standard output's text
// when it is the console, at once.
//
// Keys come from a Keyboard (pc/dos_keyboard.h): on the machine, the BIOS
// keyboard services. The program's calls of the services are in
// dos_services.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/display.h"
#include "pc/dos_keyboard.h"
#include "pc/output_sink.h"
#include "pc/screen.h"
#include "platform/dos.h"

namespace kpz::pc {

// What the program read of a text file it opened: its lines as read (DOS text
// rules applied, without their line feeds; a last line without one counts),
// and whether it read on to the end.
struct TextFileRead {
  std::string name;  // as the program named it
  std::vector<std::string> lines;
  bool reachedEnd = false;
};

class DosEnvironment {
 public:
  static constexpr std::size_t kStreamBufferSize = 512;  // bytes

  // The screen shown on the host: `display`. Without one, the screen is drawn
  // on the output when that is a terminal (pc/terminal_display.h), in colour.
  DosEnvironment(OutputSink& output, Display& display, Keyboard& keyboard);
  DosEnvironment(OutputSink& output, Keyboard& keyboard);
  ~DosEnvironment();
  DosEnvironment(const DosEnvironment&) = delete;
  DosEnvironment& operator=(const DosEnvironment&) = delete;

  // The environment the Dos, Stdio and Console services act on.
  static DosEnvironment& current();
  static bool hasCurrent();
  void makeCurrent();

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  OutputSink& output() { return output_; }
  Display& display() { return display_; }
  Keyboard& keyboard() { return keyboard_; }

  std::uint8_t breakCheck() const { return breakCheck_; }
  Dos::BreakHandler breakHandler() const { return breakHandler_; }
  int breakHandlerCalls() const { return breakHandlerCalls_; }
  // The directory in which text files are opened (the current directory by default).
  void setWorkingDirectory(std::filesystem::path directory);
  // Every text file the program opened, in order, with what it read of it.
  const std::vector<TextFileRead>& textFilesRead() const { return textFilesRead_; }
  // Called each time the program has opened a text file, before its first read.
  void setTextFileObserver(std::function<void()> opened) { textFileOpened_ = std::move(opened); }

  // Writes what the standard output stream holds (at exit, as the C library does).
  void flush();
  // Puts the host terminal's colours and cursor back as they were before the
  // console library touched them. Nothing is written if it never did.
  void restoreHostTerminal();
  // A line of the host's own on the screen, which is otherwise left as it is.
  void showHostNote(std::string_view line);

  // The services, as the static functions of platform/dos.h call them.
  void setBreakCheck(std::uint8_t on) { breakCheck_ = on != 0 ? 1 : 0; }
  void setBreakHandler(Dos::BreakHandler handler) { breakHandler_ = handler; }
  void writeStandardOutput(std::string_view bytes);
  void directConsoleOutput(std::uint8_t character);
  Stdio::FileHandle openTextFile(const char* name);
  int readLine(Stdio::FileHandle file, char* buffer, int size);
  void closeFile(Stdio::FileHandle file);

  void consoleClear();
  void consoleSetBackground(std::uint8_t colour);
  void consoleSetAttribute(std::uint8_t attribute);
  void consoleMoveCursor(int column, int row);
  void consoleWrite(std::string_view text);
  int consoleKeyWaiting();
  int consoleReadKey();
  void consoleRestoreTextMode();
  void consoleSetCursorShape(Console::CursorShape shape);

  // Which DOS calls look for a pending Ctrl-C: character I/O always, every
  // other call only while break checking is on.
  enum class CallKind : std::uint8_t { kCharacterIo, kOther };
  // Calls the Ctrl-Break handler when Ctrl-C or Ctrl-Break is pending. A
  // handler that returns 0, or none installed, ends the program, as DOS does.
  void checkBreak(CallKind kind);

 private:
  struct TextFile;
  void teletypeToConsole(std::string_view bytes);
  // Adds what a read of the file stored to its record in textFilesRead_.
  void noteRead(TextFile& file, std::string_view text);
  // The attribute the console library draws in: nullopt while it is the
  // terminal's own.
  std::optional<std::uint8_t> drawingAttribute() const;

  OutputSink& output_;
  std::unique_ptr<Display> ownDisplay_;  // when none was given
  Display& display_;
  Keyboard& keyboard_;
  Screen screen_;
  std::uint8_t breakCheck_ = 0;  // DOS starts with BREAK=OFF
  Dos::BreakHandler breakHandler_ = nullptr;
  int breakHandlerCalls_ = 0;
  bool inBreakHandler_ = false;
  std::string streamBuffer_;
  std::optional<std::uint8_t> pendingScanCode_;  // the second half of an extended key
  std::filesystem::path workingDirectory_;
  std::vector<std::unique_ptr<TextFile>> files_;
  std::vector<TextFileRead> textFilesRead_;
  std::function<void()> textFileOpened_;
  // The console's text attribute still is the one the terminal had at start.
  bool attributeIsStartup_ = true;
};

}  // namespace kpz::pc
