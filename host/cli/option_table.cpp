/*
 * Cuts a typed option into name and value, and builds the text of help rows and usage lines.
 * readOptions calls splitOption on an argument before looking it up, and optionHelp calls helpRow
 * for an entry. synopsisItem makes the items that wrapSynopsis can join. The functions share no
 * state.
 */
#include "host/cli/option_table.h"

namespace kpz::host {

namespace {

constexpr std::size_t kUsageWidth = 80;

}  // namespace

// The result holds views into `argument`, which must outlive it. Only the first '=' splits:
// "--modem-fault=check-byte=3" gives the value "check-byte=3".
TypedOption splitOption(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  if (!argument.starts_with("--") || equals == std::string_view::npos) {
    return {argument, {}, false};
  }
  return {argument.substr(0, equals), argument.substr(equals + 1), true};
}

std::string helpRow(std::string_view left, std::string_view help,
                    const std::vector<std::string>& listed, std::size_t column) {
  std::string row = "  ";
  row += left;
  const std::size_t minimum = row.size() + 2;
  // With column 24, "--uart=8250|16450|16550" makes a row of 25 characters, so its help starts at
  // 27.
  row.append((minimum > column ? minimum : column) - row.size(), ' ');
  const std::string indent(column, ' ');
  std::size_t start = 0;
  while (true) {
    const std::size_t end = help.find('\n', start);
    // On the last line `end` is npos; the huge count is cut to what is left.
    row += help.substr(start, end - start);
    row += '\n';
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
    row += indent;
  }
  for (const std::string& value : listed) {
    row += indent + value + "\n";
  }
  return row;
}

std::string wrapSynopsis(std::string_view lead, const std::vector<std::string>& items) {
  std::string text(lead);
  std::size_t lineStart = 0;
  bool first = true;
  for (const std::string& item : items) {
    // The 1 is the joining space. The first item is never wrapped, however long.
    if (!first && text.size() - lineStart + 1 + item.size() > kUsageWidth) {
      text += "\n";
      lineStart = text.size();
      text.append(lead.size(), ' ');
    } else if (!first) {
      text += ' ';
    }
    text += item;
    first = false;
  }
  return text + "\n";
}

std::string synopsisItem(std::string_view name, std::string_view value, Synopsis synopsis,
                         std::string_view orOperand) {
  if (synopsis == Synopsis::kRequired) {
    return std::string(name) + " " + std::string(value);
  }
  std::string item = "[";
  item += name;
  if (!value.empty()) {
    item += '=';
    item += value;
  }
  if (!orOperand.empty()) {
    item += " | ";
    item += orOperand;
  }
  item += "]";
  if (synopsis == Synopsis::kRepeatable) {
    item += "...";
  }
  return item;
}

}  // namespace kpz::host
