/*
 * Turns fault texts into Fault values and folds these into a FaultSet. One table drives both
 * halves: a row's shape tells parseFault how to read the value and gives the form shown in
 * messages, and its apply function writes the parsed numbers into the set. Bad input is reported
 * by an empty optional and an error text, so FaultSet::from checks nothing beyond skipping names
 * the table does not hold.
 */
#include "modem/faults.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kpz::modem {
namespace {

// The shape chooses the parsing branch in parseFault and the suffix in shapeSuffix, so a new one
// needs a case in both.
enum class Shape : std::uint8_t {
  kPlain,         // no value
  kByte,          // =N
  kByteAtRecord,  // =N@R
  kByteOrNone,    // =N or =none
  kSeconds,       // =S
  kProbability,   // =P
};

// What a fault does to the set the modem consults: a flag raised, a value
// kept (the last one named wins), or a record fault added.
using Apply = void (*)(FaultSet& set, const Fault& fault);

// The narrowing loses nothing for faults from parseFault, as the byte shapes go through parseByte,
// which refuses anything above 255.
std::uint8_t byteOf(const Fault& fault) {
  return static_cast<std::uint8_t>(fault.value);
}
RecordFault recordFaultOf(const Fault& fault) {
  return {byteOf(fault), fault.record};
}
VerdictFault verdictOf(const Fault& fault) {
  return {fault.none, byteOf(fault)};
}

// One row per fault: its name, how its value is written, and what it does.
struct FaultSpec {
  std::string_view name;
  Shape shape;
  Apply apply;
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in Apply and
// the table be constexpr.
constexpr FaultSpec kSpecs[] = {
    {"silent", Shape::kPlain, [](FaultSet& s, const Fault&) { s.silent = true; }},
    {"no-sign-on", Shape::kPlain, [](FaultSet& s, const Fault&) { s.noSignOn = true; }},
    {"no-echo", Shape::kPlain, [](FaultSet& s, const Fault&) { s.noEcho = true; }},
    {"bad-echo", Shape::kPlain, [](FaultSet& s, const Fault&) { s.badEcho = true; }},
    {"check-byte", Shape::kByte, [](FaultSet& s, const Fault& f) { s.checkByte = byteOf(f); }},
    {"first-report", Shape::kByte, [](FaultSet& s, const Fault& f) { s.firstReport = byteOf(f); }},
    {"second-report", Shape::kByte,
     [](FaultSet& s, const Fault& f) { s.secondReport = byteOf(f); }},
    {"no-reports", Shape::kPlain, [](FaultSet& s, const Fault&) { s.noReports = true; }},
    {"loader-error", Shape::kByteAtRecord,
     [](FaultSet& s, const Fault& f) { s.loaderErrors.push_back(recordFaultOf(f)); }},
    {"modem-error", Shape::kByteAtRecord,
     [](FaultSet& s, const Fault& f) { s.modemErrors.push_back(recordFaultOf(f)); }},
    {"loader-verdict", Shape::kByteOrNone,
     [](FaultSet& s, const Fault& f) { s.loaderVerdict = verdictOf(f); }},
    {"modem-verdict", Shape::kByteOrNone,
     [](FaultSet& s, const Fault& f) { s.modemVerdict = verdictOf(f); }},
    {"xoff-hold", Shape::kPlain, [](FaultSet& s, const Fault&) { s.xoffHold = true; }},
    {"xoff-near-end", Shape::kPlain, [](FaultSet& s, const Fault&) { s.xoffNearEnd = true; }},
    {"early-success", Shape::kPlain, [](FaultSet& s, const Fault&) { s.earlySuccess = true; }},
    {"stray-byte", Shape::kByteAtRecord,
     [](FaultSet& s, const Fault& f) { s.strayBytes.push_back(recordFaultOf(f)); }},
    {"slow-reset", Shape::kPlain, [](FaultSet& s, const Fault&) { s.slowReset = true; }},
    {"at-silent", Shape::kPlain, [](FaultSet& s, const Fault&) { s.atSilent = true; }},
    {"at-chatty", Shape::kSeconds,
     [](FaultSet& s, const Fault& f) { s.atChattySeconds = f.value; }},
    {"noise", Shape::kProbability,
     [](FaultSet& s, const Fault& f) {
       s.noise = NoiseFault{f.probability, f.seed};
     }},
};

const FaultSpec* findSpec(std::string_view name) {
  const auto row = std::find_if(std::begin(kSpecs), std::end(kSpecs),
                                [&](const FaultSpec& s) { return s.name == name; });
  return row == std::end(kSpecs) ? nullptr : row;
}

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
  // The sign check refuses -0 as well, which the range test below would let through because
  // negative zero is not less than zero.
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts nan and inf. A NaN would slip past both range comparisons, so isfinite
  // has to catch it. Comparing end with the end of the text refuses trailing characters, as in
  // 0.1%.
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
  // Asks for more than two characters, so a bare 0x stays in base 10, where parsing stops at the x
  // and the end check refuses it. 0x1B becomes 1B in base 16, which gives 27.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return std::nullopt;
  }
  Number value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // A number too large for the type sets ec, so overflow is refused and not wrapped.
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
  // The number was read as 32 bits, so 256 is seen here as too large instead of being cut to 0.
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
  // Without an equals sign find gives npos, and substr then takes the whole text as the name.
  const std::string_view name = text.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view value = hasValue ? text.substr(equals + 1) : std::string_view{};

  const FaultSpec* row = findSpec(name);
  if (row == nullptr) {
    error =
        "unknown modem fault '" + std::string(text) + "'; the known faults are " + knownFaults();
    return std::nullopt;
  }
  const std::string form = std::string(row->name) + std::string(shapeSuffix(row->shape));
  // A plain fault must have no equals sign and the other shapes must have one. So silent=1 and a
  // bare check-byte fail here, while check-byte= passes with an empty value that its own branch
  // refuses.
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
      // Without an @ both numbers stay empty and good becomes false. For 0x18@0x10 the value is 24
      // and the record 16; record 0 is refused because records count from 1.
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
      // With no @ the position is npos, so the whole value is read as the probability and the
      // default seed applies. An @ with nothing after it is refused and does not fall back to the
      // default, since parseWhole fails on an empty text.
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
  // Applying the faults in list order is what makes the last of two check-byte faults win and
  // keeps record faults in the order given.
  for (const Fault& fault : faults) {
    if (const FaultSpec* row = findSpec(fault.name)) {
      row->apply(set, fault);
    }
  }
  return set;
}

}  // namespace kpz::modem
