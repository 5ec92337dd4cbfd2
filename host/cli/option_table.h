// A program's options as one table, in the manner of git's parse-options:
// each entry holds an option's name, the shape of its value and its help
// line, and the parser, the option lines of --help and the usage line all
// read the table, so nothing about an option is written twice.
//
// The command line follows GNU habits: "--name=VALUE" or "--name VALUE" for an
// option with a value, a short name such as "-h" where the table gives one,
// and "--" alone ends the options: every argument after it is an operand.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kpz::host {

// An option's value as the command line gave it.
struct OptionValue {
  std::string_view name;  // as typed: "-o" or "--output"
  std::string typed;      // the option as typed, for messages: "--trace=", "--platform"
  std::string text;       // the value; empty when none was given
  bool given = false;     // false when the line ended before the value
};

// How an entry shows in the usage line.
enum class Synopsis {
  kOptional,    // [--name=VALUE]
  kRepeatable,  // [--name=VALUE]...
  kRequired,    // -o VALUE (the short name when there is one), for the commands that need it
  kHidden,      // not at all (--help, --version)
};

template <typename Options>
struct OptionEntry {
  std::string_view name;            // "--trace"; a name without a dash is an operand's help row
  std::string_view shortName = {};  // "-h", "-o"; empty: none
  std::string_view value = {};      // the value's shape: "FILE", "modem|PATH"; empty: a flag
  std::string_view help = {};       // a '\n' starts a continuation line
  bool Options::*flag = nullptr;    // what a flag switches on
  std::string (*apply)(Options&, const OptionValue&) = nullptr;  // the error, or empty
  Synopsis synopsis = Synopsis::kOptional;
  std::vector<std::string> (*listed)() = nullptr;  // values listed under the help line
  unsigned commands = 0;                           // a bit per command that takes it
  std::string_view orOperand = {};                 // the usage line says [--pty | DEVICE]

  bool isOption() const { return name.starts_with('-'); }
};

// What the parser refuses before any entry sees the value.
enum class Refusal {
  kUnknown,        // no entry has the name
  kFlagWithValue,  // "--fast=1"
};

template <typename Options>
struct OptionTable {
  std::span<const OptionEntry<Options>> entries;
  // Whether an argument starting with a single '-' is an option (an unknown
  // one when no entry has its name) rather than an operand.
  bool singleDashOptions = false;
  // The message of a refusal; `name` is the typed name without its value.
  std::string (*refuse)(Refusal, const std::string& typed, std::string_view name) = nullptr;
  std::size_t helpColumn = 24;  // where the help lines start
};

// An option as typed: a long one ("--name=VALUE") split at its first '=', a
// short one ("-o") whole.
struct TypedOption {
  std::string_view name;
  std::string_view value;
  bool hasValue = false;
};
TypedOption splitOption(std::string_view argument);

// One row of --help: "  LEFT" padded to `column` (at least two spaces), then
// the help, its continuation lines and the listed values indented to `column`.
std::string helpRow(std::string_view left, std::string_view help,
                    const std::vector<std::string>& listed, std::size_t column);

// Items joined after `lead` into lines of at most 80 columns, continuation
// lines indented under the first item.
std::string wrapSynopsis(std::string_view lead, const std::vector<std::string>& items);

// The usage line's item of an entry: "[--trace=FILE]", "[--fault=NAME]...", "-o FILE".
std::string synopsisItem(std::string_view name, std::string_view value, Synopsis synopsis,
                         std::string_view orOperand);

template <typename Options>
const OptionEntry<Options>* findOption(const OptionTable<Options>& table, std::string_view name) {
  for (const OptionEntry<Options>& entry : table.entries) {
    if (entry.isOption() &&
        (entry.name == name || (!entry.shortName.empty() && entry.shortName == name))) {
      return &entry;
    }
  }
  return nullptr;
}

// Applies the options among `arguments` to `options` and hands every other
// argument, in order, to `operand` (which returns an error, or empty). The
// first error stops the walk and is returned; empty when the command line was
// good.
template <typename Options, typename Operand>
std::string readOptions(const OptionTable<Options>& table,
                        const std::vector<std::string>& arguments, Options& options,
                        Operand&& operand) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded) {
      if (std::string error = operand(argument); !error.empty()) {
        return error;
      }
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const TypedOption typed = splitOption(argument);
    const OptionEntry<Options>* entry = findOption(table, typed.name);
    const bool looksLikeOption =
        argument.starts_with("--") ||
        (table.singleDashOptions && argument.size() > 1 && argument.starts_with('-'));
    if (entry == nullptr) {
      if (!looksLikeOption) {
        if (std::string error = operand(argument); !error.empty()) {
          return error;
        }
        continue;
      }
      return table.refuse(Refusal::kUnknown, argument, typed.name);
    }
    if (entry->value.empty()) {
      if (typed.hasValue) {
        return table.refuse(Refusal::kFlagWithValue, argument, typed.name);
      }
      options.*(entry->flag) = true;
      continue;
    }
    OptionValue value{typed.name, argument, std::string(typed.value), typed.hasValue};
    if (!typed.hasValue && i + 1 < arguments.size()) {
      value.text = arguments[++i];
      value.given = true;
      value.typed += " " + value.text;
    }
    if (std::string error = entry->apply(options, value); !error.empty()) {
      return error;
    }
  }
  return {};
}

// The option lines of --help, in the table's order.
template <typename Options>
std::string optionHelp(const OptionTable<Options>& table) {
  std::string text;
  for (const OptionEntry<Options>& entry : table.entries) {
    std::string left;
    if (!entry.shortName.empty()) {
      left = std::string(entry.shortName) + ", ";
    }
    left += entry.name;
    if (!entry.value.empty()) {
      left += '=';
      left += entry.value;
    }
    text += helpRow(left, entry.help, entry.listed ? entry.listed() : std::vector<std::string>{},
                    table.helpColumn);
  }
  return text;
}

// The usage line's items of the entries that `commands` takes (all when 0),
// the required ones first; `requiredValue`, when given, names their value.
template <typename Options>
std::vector<std::string> synopsisItems(const OptionTable<Options>& table, unsigned commands = 0,
                                       std::string_view requiredValue = {}) {
  std::vector<std::string> required;
  std::vector<std::string> items;
  for (const OptionEntry<Options>& entry : table.entries) {
    if (!entry.isOption() || entry.synopsis == Synopsis::kHidden ||
        (commands != 0 && (entry.commands & commands) == 0)) {
      continue;
    }
    if (entry.synopsis == Synopsis::kRequired) {
      required.push_back(synopsisItem(entry.shortName.empty() ? entry.name : entry.shortName,
                                      requiredValue.empty() ? entry.value : requiredValue,
                                      entry.synopsis, entry.orOperand));
    } else {
      items.push_back(synopsisItem(entry.name, entry.value, entry.synopsis, entry.orOperand));
    }
  }
  required.insert(required.end(), items.begin(), items.end());
  return required;
}

}  // namespace kpz::host
