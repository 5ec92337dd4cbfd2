// The PC's output as a log: what the program writes to its standard output
// (and, when there is no terminal to show it, what it draws on the screen)
// turned into lines of UTF-8 text that read well in a file, through `tee` and
// in a CI job's log.
//
// The renderer keeps the line being written as a teletype row would hold it:
// BS and CR move back in it, TAB moves on to the next multiple of eight, BEL
// is dropped, and every other byte is a code page 437 character shown as its
// Unicode glyph, so that no control byte or escape reaches the log. A line
// feed ends the line and it is written out at once, whole. A line the program
// has begun when it waits for a key (a prompt) is written as far as it goes.
//
// A line that the program rewinds with backspaces and draws over is a live
// display, a progress bar: it is not written. While the line carries an image
// to the modem, progress lines take its place, one for each tenth of the image
// and the last when the image has gone (100 %) or has stopped short. When the
// program ends the bar's line before the last bytes of the image are on the
// wire, what it writes next waits for the closing progress line, so that the
// log keeps the order of events; it waits for at most one further line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/record/run_record.h"

namespace kpz::host {

// One progress line, without its line break: "  Modem code: 40% sent (129,486 of 323,714 bytes)".
std::string progressLine(const ImageProgress& progress);

class LogRenderer {
 public:
  // Receives the log's text, whole lines (and prompts) at a time.
  using Writer = std::function<void(std::string_view)>;
  explicit LogRenderer(Writer writer);

  // Standard output and direct console output, bytes as the program wrote them.
  void teletype(std::string_view bytes);
  // The console library's text, written at the cursor: CR returns to the start
  // of the line, LF ends it; every other byte is a glyph.
  void directText(std::string_view bytes);
  // The console library's cursor, 1-based: a move to another row ends the line.
  void moveCursor(int column, int row);
  // A cleared screen (or a text mode set again) ends the line.
  void clearScreen();
  // The program waits for a key: the line begun is written as far as it goes.
  void awaitingKey();
  // A line of the host's own, for example the locked keyboard's hint.
  void note(std::string_view text);
  // The image being streamed now.
  void progress(const ImageProgress& progress);
  // Called before the program's output is taken, so that the progress of the
  // frames that have ended by then comes first, as it happened before the
  // program wrote.
  void setCatchUp(std::function<void()> catchUp) { catchUp_ = std::move(catchUp); }
  // The run has ended: whatever is held or begun is written.
  void finish();

 private:
  enum class Op : std::uint8_t { kTeletype, kDirect, kMove, kClear, kAwaitKey, kNote };
  struct HeldOp {
    Op op;
    std::string bytes;
    int column = 0;
    int row = 0;
  };

  void catchUp() {
    if (catchUp_) {
      catchUp_();
    }
  }
  void apply(const HeldOp& op);
  void put(std::uint8_t character);
  void endLine();
  void writeUnflushed(bool lineBreak);
  bool lineEmpty() const { return cells_.empty(); }
  void showProgress();
  void showFinalProgress();  // the closing line, unless the last one said as much
  void emitProgressStep();
  void closeBar();
  void release();

  Writer writer_;
  std::function<void()> catchUp_;
  std::vector<std::uint8_t> cells_;  // the line, code page 437
  std::size_t column_ = 0;           // 0-based
  std::size_t flushed_ = 0;          // cells already written (a prompt)
  int row_ = 1;                      // the console's row, for its cursor moves
  bool live_ = false;                // drawn over in place: a bar, not written

  ImageProgress progress_;
  bool progressSeen_ = false;    // progress came while the bar was live
  int tenthShown_ = 0;           // tenths of the image already written as lines
  std::uint64_t shownSent_ = 0;  // the figure of the last progress line
  bool finalShown_ = false;
  bool closing_ = false;  // the bar's line has ended; its closing line is awaited
  int heldLines_ = 0;
  std::vector<HeldOp> held_;
};

}  // namespace kpz::host
