/*
 * Rebuilds the program's output as text lines: characters land in cells_ at column_, and endLine
 * sends the row to the writer. A backspace into the row makes it live, and from then on progress()
 * supplies lines in its place. If a live row ends before its image is done, closing_ is set and
 * later operations queue in held_ until release() writes the last progress line and replays them
 * in order. Each entry point that takes output runs the catch-up hook first.
 */
#include "host/console/log_renderer.h"

#include <algorithm>
#include <utility>

#include "pc/console_codes.h"
#include "trace/number_format.h"

namespace kpz::host {

namespace {
using pc::control::kBackspace;
using pc::control::kBell;
using pc::control::kCarriageReturn;
using pc::control::kLineFeed;
using pc::control::kTab;
constexpr std::size_t kTabStop = pc::control::kTabStop;  // columns
constexpr int kTenths = 10;
}  // namespace

std::string progressLine(const ImageProgress& progress) {
  // A total of zero gives 0% instead of a division by zero, and the cap holds the figure at 100 if
  // sent passes total.
  const std::uint64_t percent =
      progress.total == 0 ? 0 : std::min<std::uint64_t>(100, progress.sent * 100 / progress.total);
  std::string line = "  " + progress.image + ": " + std::to_string(percent) + "% sent (" +
                     trace::withThousands(progress.sent) + " of " +
                     trace::withThousands(progress.total) + " bytes)";
  if (progress.stopped && !progress.complete()) {
    line += ", stopped";
  }
  return line;
}

LogRenderer::LogRenderer(Writer writer) : writer_(std::move(writer)) {}

// ---------------------------------------------------------------- the line

void LogRenderer::put(std::uint8_t character) {
  // A tab or cursor move can leave column_ past the end; the gap becomes blanks. With 3 cells and
  // column_ at 8, the row grows to 9 cells.
  if (cells_.size() <= column_) {
    cells_.resize(column_ + 1, ' ');
  }
  cells_[column_++] = character;
}

void LogRenderer::writeUnflushed(bool lineBreak) {
  std::string text;
  // Starts at flushed_, so a prompt already written is not repeated: after 6 cells of prompt and 4
  // more typed, only the 4 go out.
  for (std::size_t at = flushed_; at < cells_.size(); ++at) {
    text += pc::cp437Glyph(cells_[at]);
  }
  flushed_ = cells_.size();
  if (lineBreak) {
    text += '\n';
  }
  if (!text.empty()) {
    writer_(text);
  }
}

void LogRenderer::endLine() {
  // Must come before the row is cleared, since closeBar may still write its cells.
  if (live_) {
    closeBar();
  } else {
    writeUnflushed(true);
  }
  cells_.clear();
  column_ = 0;
  flushed_ = 0;
  ++row_;
}

void LogRenderer::teletype(std::string_view bytes) {
  // The hook may report progress, which can end the wait, so closing_ is tested only after it.
  catchUp();
  if (closing_) {
    if (bytes.empty()) {
      return;
    }
    held_.push_back({Op::kTeletype, std::string(bytes)});
    for (const char byte : bytes) {
      heldLines_ += byte == '\n' ? 1 : 0;
    }
    // The second held line feed ends the wait, even if the image is not done.
    if (heldLines_ > 1) {
      release();
    }
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto character = static_cast<std::uint8_t>(bytes[at]);
    switch (character) {
      case kLineFeed:
        endLine();
        if (closing_) {
          teletype(bytes.substr(at + 1));  // held behind the bar's closing line
          return;
        }
        break;
      case kCarriageReturn:
        column_ = 0;
        break;
      case kBackspace:
        if (column_ > 0) {
          --column_;
          // A backspace over columns that a tab skipped does not count: column_ must land on a
          // cell that exists.
          if (!live_ && column_ < cells_.size()) {
            // Drawn over from here on: a bar. Its progress starts afresh.
            live_ = true;
            progressSeen_ = false;
            tenthShown_ = 0;
            shownSent_ = 0;
            finalShown_ = false;
          }
        }
        break;
      case kTab:
        column_ = (column_ / kTabStop + 1) * kTabStop;
        break;
      case kBell:
        break;
      default:
        put(character);
    }
  }
}

void LogRenderer::directText(std::string_view bytes) {
  catchUp();
  if (closing_) {
    if (!bytes.empty()) {
      held_.push_back({Op::kDirect, std::string(bytes)});
    }
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto character = static_cast<std::uint8_t>(bytes[at]);
    if (character == kLineFeed) {
      endLine();
      if (closing_) {
        directText(bytes.substr(at + 1));
        return;
      }
    } else if (character == kCarriageReturn) {
      column_ = 0;
    } else {
      put(character);
    }
  }
}

void LogRenderer::moveCursor(int column, int row) {
  catchUp();
  if (closing_) {
    held_.push_back({Op::kMove, {}, column, row});
    return;
  }
  if (row != row_ && !cells_.empty()) {
    endLine();
  }
  row_ = row;
  column_ = column > 1 ? static_cast<std::size_t>(column - 1) : 0;
}

void LogRenderer::clearScreen() {
  catchUp();
  if (closing_) {
    held_.push_back({Op::kClear, {}});
    return;
  }
  if (!cells_.empty()) {
    endLine();
  }
  row_ = 1;
  column_ = 0;
}

void LogRenderer::awaitingKey() {
  catchUp();
  if (closing_) {
    held_.push_back({Op::kAwaitKey, {}});
    return;
  }
  if (!live_) {
    writeUnflushed(false);
  }
}

void LogRenderer::note(std::string_view text) {
  catchUp();
  if (closing_) {
    held_.push_back({Op::kNote, std::string(text)});
    return;
  }
  // Text still unwritten goes out with its line break; a prompt already out in full needs only the
  // break. A live row is not shown, so the note is written without either.
  if (!live_ && flushed_ < cells_.size()) {
    writeUnflushed(true);  // the rest of the line follows on a line of its own
  } else if (!live_ && flushed_ > 0 && flushed_ == cells_.size()) {
    writer_("\n");
  }
  writer_(std::string(text) + "\n");
}

// ---------------------------------------------------------------- the bar

void LogRenderer::progress(const ImageProgress& progress) {
  progress_ = progress;
  if (!live_ && !closing_) {
    return;  // no bar on the screen: no progress lines either
  }
  progressSeen_ = true;
  emitProgressStep();
  if (closing_ && (progress_.complete() || progress_.stopped)) {
    release();
  }
}

void LogRenderer::showProgress() {
  writer_(progressLine(progress_) + "\n");
  shownSent_ = progress_.sent;
}

void LogRenderer::showFinalProgress() {
  // Skipped when the last line gave the same figure, unless the image stopped, which that line
  // might not have said.
  if (!finalShown_ && (progress_.sent != shownSent_ || progress_.stopped)) {
    showProgress();
  }
  finalShown_ = true;
}

void LogRenderer::emitProgressStep() {
  if (finalShown_ || progress_.total == 0) {
    return;
  }
  if (progress_.complete() || progress_.stopped) {
    showFinalProgress();
    return;
  }
  // Integer division gives whole tenths: 129,486 of 323,714 gives 4. A jump from 15% to 47% writes
  // one line, not three.
  const int tenth = static_cast<int>(progress_.sent * kTenths / progress_.total);
  if (tenth > tenthShown_) {
    tenthShown_ = tenth;
    showProgress();
  }
}

void LogRenderer::closeBar() {
  live_ = false;
  if (!progressSeen_) {
    // Drawn over, but no image went with it: the line as it ended up.
    writeUnflushed(true);
    return;
  }
  if (progress_.complete() || progress_.stopped) {
    emitProgressStep();
    return;
  }
  closing_ = true;
  heldLines_ = 0;
}

void LogRenderer::release() {
  // Cleared first, or the replayed operations would be queued again.
  closing_ = false;
  showFinalProgress();
  // Taken out before the replay, since a replayed operation may close another bar and start
  // filling held_ anew.
  std::vector<HeldOp> held = std::exchange(held_, {});
  heldLines_ = 0;
  for (const HeldOp& op : held) {
    apply(op);
  }
}

void LogRenderer::apply(const HeldOp& op) {
  switch (op.op) {
    case Op::kTeletype:
      teletype(op.bytes);
      break;
    case Op::kDirect:
      directText(op.bytes);
      break;
    case Op::kMove:
      moveCursor(op.column, op.row);
      break;
    case Op::kClear:
      clearScreen();
      break;
    case Op::kAwaitKey:
      awaitingKey();
      break;
    case Op::kNote:
      note(op.bytes);
      break;
  }
}

void LogRenderer::finish() {
  if (closing_) {
    release();
  }
  if (live_ || !cells_.empty()) {
    endLine();  // the last line, unfinished: it still gets its end
  }
  // Ending the last row may itself have closed an unfinished bar, so a wait can begin here, after
  // the first check.
  if (closing_) {
    release();  // the bar's closing line cannot come any more
  }
}

}  // namespace kpz::host
