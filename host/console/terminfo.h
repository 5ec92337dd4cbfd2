// The host's terminfo descriptions, read through ncurses' tinfo library.
#pragma once

#include <optional>
#include <string_view>

namespace kpz::host {

// Whether the terminfo description of `term` has cursor addressing (the "cup"
// capability); nullopt when no description of that name can be loaded.
std::optional<bool> terminfoCursorAddressing(std::string_view term);

}  // namespace kpz::host
