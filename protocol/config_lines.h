// How the configuration file's reads become command lines on the wire. Kept
// apart from the runner so that any file content can be checked without a line.
#pragma once

#include <cstdint>

namespace kpz {

// Whether the characters sent so far still await their line's end.
struct ConfigLineState {
  bool lineOpen = false;
};

// What one read of the file puts on the line: the first sendCount characters
// of the buffer, then a carriage return when endsLine is set.
struct ConfigPiece {
  int sendCount = 0;
  bool endsLine = false;
};

// readCount is what the read stored (0 at the end of the file), bufferSize
// the room the read had, terminating zero included. A line end becomes the
// carriage return; a read that filled the buffer without reaching a line end
// is sent whole and its line goes on in the next read; at the end of the file a
// line still open gets its carriage return. Zero bytes are characters like
// any other, and no count ever reaches past what the read stored.
ConfigPiece takeConfigPiece(ConfigLineState& state, const char* buffer, int readCount,
                            int bufferSize);

}  // namespace kpz
