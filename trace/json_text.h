// A JSON string literal (RFC 8259), for every JSON text the project writes:
// kpz-trace's summary and the run's summary record.
#pragma once

#include <string>
#include <string_view>

namespace kpz::trace {

// `text` in quotes, with the quote and the backslash escaped, the usual
// control characters in their short forms and every other control character
// (and DEL) as \u00XX; UTF-8 passes as it is, and each byte that is no part
// of a well-formed UTF-8 character (a path or a comment in another encoding)
// becomes U+FFFD, written \ufffd, so that every JSON text is valid UTF-8.
std::string jsonString(std::string_view text);

}  // namespace kpz::trace
