#include "protocol/config_lines.h"

namespace kpz {

ConfigPiece takeConfigPiece(ConfigLineState& state, const char* buffer, int readCount,
                            int bufferSize) {
  ConfigPiece piece;
  // A read can never have stored more than its room, less the zero byte.
  const int limit = bufferSize > 0 ? bufferSize - 1 : 0;
  const int count = readCount < 0 ? 0 : (readCount > limit ? limit : readCount);
  if (count == 0) {
    piece.endsLine = state.lineOpen;
    state.lineOpen = false;
    return piece;
  }
  if (buffer[count - 1] == '\n') {
    piece.sendCount = count - 1;
    piece.endsLine = true;
    state.lineOpen = false;
  } else {
    piece.sendCount = count;
    state.lineOpen = true;
  }
  return piece;
}

}  // namespace kpz
