#include "modem/faults.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kpz::modem {
namespace {

enum class Shape : std::uint8_t {
  kPlain,         // no value
  kByte,          // =N
  kByteAtRecord,  // =N@R
  kByteOrNone,    // =N or =none
  kSeconds,       // =S
  kProbability,   // =P
};

struct FaultSpec {
  std::string_view name;
  Shape shape;
};

constexpr FaultSpec kSpecs[] = {
    {"silent", Shape::kPlain},
    {"no-sign-on", Shape::kPlain},
    {"no-echo", Shape::kPlain},
    {"bad-echo", Shape::kPlain},
    {"check-byte", Shape::kByte},
    {"first-report", Shape::kByte},
    {"second-report", Shape::kByte},
    {"no-reports", Shape::kPlain},
    {"loader-error", Shape::kByteAtRecord},
    {"modem-error", Shape::kByteAtRecord},
    {"loader-verdict", Shape::kByteOrNone},
    {"modem-verdict", Shape::kByteOrNone},
    {"xoff-hold", Shape::kPlain},
    {"xoff-near-end", Shape::kPlain},
    {"early-success", Shape::kPlain},
    {"stray-byte", Shape::kByteAtRecord},
    {"slow-reset", Shape::kPlain},
    {"at-silent", Shape::kPlain},
    {"at-chatty", Shape::kSeconds},
    {"noise", Shape::kProbability},
};

constexpr std::uint32_t kMaxChattySeconds = 86'400;  // s

std::string_view shapeSuffix(Shape shape) {
  switch (shape) {
    case Shape::kPlain:
      return "";
    case Shape::kByte:
      return "=N";
    case Shape::kByteAtRecord:
      return "=N@R";
    case Shape::kByteOrNone:
      return "=N|none";
    case Shape::kSeconds:
      return "=S";
    case Shape::kProbability:
      return "=P[@SEED]";
  }
  return "";
}

std::optional<double> parseProbability(std::string_view text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0.0 || value > 1.0) {
    return std::nullopt;
  }
  return value;
}

// A whole unsigned number, decimal or hex with 0x; nothing else in the text.
template <typename Number>
std::optional<Number> parseWhole(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  Number value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string knownFaults() {
  std::string list;
  for (const std::string& name : faultNames()) {
    list += list.empty() ? "" : ", ";
    list += name;
  }
  return list;
}

}  // namespace

std::optional<std::uint32_t> parseNumber(std::string_view text) {
  return parseWhole<std::uint32_t>(text);
}

std::optional<std::uint8_t> parseByte(std::string_view text) {
  const auto value = parseNumber(text);
  if (!value || *value > 0xFF) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

std::vector<std::string> faultNames() {
  std::vector<std::string> names;
  for (const FaultSpec& row : kSpecs) {
    names.push_back(std::string(row.name) + std::string(shapeSuffix(row.shape)));
  }
  return names;
}

std::optional<Fault> parseFault(std::string_view text, std::string& error) {
  const std::size_t equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view value = hasValue ? text.substr(equals + 1) : std::string_view{};

  const auto row = std::find_if(std::begin(kSpecs), std::end(kSpecs),
                                [&](const FaultSpec& s) { return s.name == name; });
  if (row == std::end(kSpecs)) {
    error =
        "unknown modem fault '" + std::string(text) + "'; the known faults are " + knownFaults();
    return std::nullopt;
  }
  const std::string form = std::string(row->name) + std::string(shapeSuffix(row->shape));
  if (hasValue != (row->shape != Shape::kPlain)) {
    error = "modem fault '" + std::string(text) + "' is written " + form;
    return std::nullopt;
  }

  Fault fault;
  fault.name = std::string(name);
  bool good = true;
  switch (row->shape) {
    case Shape::kPlain:
      break;
    case Shape::kByte: {
      const auto n = parseByte(value);
      good = n.has_value();
      fault.value = n.value_or(0);
      break;
    }
    case Shape::kByteAtRecord: {
      const std::size_t at = value.find('@');
      const auto n = at == std::string_view::npos ? std::nullopt : parseByte(value.substr(0, at));
      const auto r =
          at == std::string_view::npos ? std::nullopt : parseNumber(value.substr(at + 1));
      good = n && r && *r >= 1;
      fault.value = n.value_or(0);
      fault.record = r.value_or(0);
      break;
    }
    case Shape::kByteOrNone: {
      if (value == "none") {
        fault.none = true;
        break;
      }
      const auto n = parseByte(value);
      good = n.has_value();
      fault.value = n.value_or(0);
      break;
    }
    case Shape::kSeconds: {
      const auto s = parseNumber(value);
      good = s && *s <= kMaxChattySeconds;
      fault.value = s.value_or(0);
      break;
    }
    case Shape::kProbability: {
      const std::size_t at = value.find('@');
      const auto p = parseProbability(value.substr(0, at));
      const auto seed = at == std::string_view::npos
                            ? std::optional<std::uint64_t>(kDefaultNoiseSeed)
                            : parseWhole<std::uint64_t>(value.substr(at + 1));
      good = p && seed;
      fault.probability = p.value_or(0.0);
      fault.seed = seed.value_or(kDefaultNoiseSeed);
      break;
    }
  }
  if (!good) {
    error = "modem fault '" + std::string(text) + "' is written " + form +
            " (N a byte, decimal or hex with 0x; R a record from 1; S seconds up to " +
            std::to_string(kMaxChattySeconds) +
            "; P a probability from 0 to 1; SEED a 64-bit number, decimal or hex with 0x)";
    return std::nullopt;
  }
  return fault;
}

FaultSet FaultSet::from(const std::vector<Fault>& faults) {
  FaultSet set;
  for (const Fault& f : faults) {
    const auto byte = static_cast<std::uint8_t>(f.value);
    const RecordFault atRecord{byte, f.record};
    const VerdictFault verdict{f.none, byte};
    const std::string& n = f.name;
    if (n == "silent") {
      set.silent = true;
    } else if (n == "no-sign-on") {
      set.noSignOn = true;
    } else if (n == "no-echo") {
      set.noEcho = true;
    } else if (n == "bad-echo") {
      set.badEcho = true;
    } else if (n == "check-byte") {
      set.checkByte = byte;
    } else if (n == "first-report") {
      set.firstReport = byte;
    } else if (n == "second-report") {
      set.secondReport = byte;
    } else if (n == "no-reports") {
      set.noReports = true;
    } else if (n == "loader-error") {
      set.loaderErrors.push_back(atRecord);
    } else if (n == "modem-error") {
      set.modemErrors.push_back(atRecord);
    } else if (n == "loader-verdict") {
      set.loaderVerdict = verdict;
    } else if (n == "modem-verdict") {
      set.modemVerdict = verdict;
    } else if (n == "xoff-hold") {
      set.xoffHold = true;
    } else if (n == "xoff-near-end") {
      set.xoffNearEnd = true;
    } else if (n == "early-success") {
      set.earlySuccess = true;
    } else if (n == "stray-byte") {
      set.strayBytes.push_back(atRecord);
    } else if (n == "slow-reset") {
      set.slowReset = true;
    } else if (n == "at-silent") {
      set.atSilent = true;
    } else if (n == "at-chatty") {
      set.atChattySeconds = f.value;
    } else if (n == "noise") {
      set.noise = NoiseFault{f.probability, f.seed};
    }
  }
  return set;
}

}  // namespace kpz::modem
