// The DOS, C library and console services the program uses, and nothing more.
// On a PC they are DOS calls and a text-mode console library; here pc/ provides
// them on the simulated machine.
#pragma once

#include <cstdint>

namespace kpz {

// DOS: break-check state, the Ctrl-Break handler and direct console output.
struct Dos {
  // A Ctrl-Break handler returns nonzero to let the program go on.
  using BreakHandler = int (*)();
  static void setBreakCheck(std::uint8_t on);         // INT 21h, AX=3301h
  static void setBreakHandler(BreakHandler handler);  // INT 23h
  // INT 21h, AH=06h: one character straight to the standard output handle,
  // bypassing the C stream's buffer.
  static void directConsoleOutput(std::uint8_t character);
};

// The C library's standard output and text files. Standard output is unbuffered
// on the console and fully buffered in 512-byte blocks when redirected.
struct Stdio {
  static void putLine(const char* text);  // puts: the text and a line break
  static void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void putChar(char character);
  static void flush();

  // Text files in the current directory, read with DOS text rules: carriage
  // returns are dropped and a byte 26 (Ctrl-Z) ends the file.
  using FileHandle = int;
  static constexpr FileHandle kNoFile = -1;
  static FileHandle openTextFile(const char* name);
  // fgets: up to size - 1 characters, through the next line feed, then a zero
  // byte. Returns the number of characters stored (zero bytes from the file
  // count like any other), 0 at the end of the file or on a read error.
  static int readLine(FileHandle file, char* buffer, int size);
  static void closeFile(FileHandle file);
};

// The text-mode console library: it draws straight on the 80x25 text screen.
struct Console {
  enum class CursorShape : std::uint8_t { kHidden, kNormal };
  static void clearScreen();
  static void setBackground(std::uint8_t colour);    // the background of later writes
  static void setAttribute(std::uint8_t attribute);  // background high nibble, foreground low
  static void moveCursor(int column, int row);       // 1-based
  static void writeString(const char* text);
  static void writeChar(char character);
  static int keyWaiting();        // nonzero when a key is in the keyboard buffer
  static int readKey();           // waits for a key and takes it without echo: its character
  static void restoreTextMode();  // the mode active before the program started
  static void setCursorShape(CursorShape shape);
};

}  // namespace kpz
