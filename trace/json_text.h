// A JSON string literal (RFC 8259), for every JSON text the project writes:
// kpz-trace's summary and the run's summary record.
#pragma once

#include <string>
#include <string_view>

namespace kpz::trace {

// `text` in quotes, with the quote and the backslash escaped, the usual
// control characters in their short forms and every other control character
// (and DEL) as \u00XX; UTF-8 passes as it is.
std::string jsonString(std::string_view text);

}  // namespace kpz::trace
