/*
 * Turns a replayed trace into a Summary and writes it as aligned text or as JSON. summarise()
 * feeds the frames to a TimelineBuilder, which gives back figures and timeline together; the two
 * formatters then read the finished Summary and change nothing. Both take their ratios from the
 * StreamFigures methods, so they share one calculation and differ in rounding and in how they show
 * what is absent: the text leaves it out or says so in words, the JSON keeps the key with null,
 * zeros or an empty list.
 */
#include "trace/summary.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "trace/json_writer.h"
#include "trace/number_format.h"
#include "trace/timeline_builder.h"

namespace kpz::trace {

namespace {

constexpr std::size_t kLabelWidth = 20;  // characters of the summary's left column

std::string padRight(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

std::string padLeft(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// A line with a label in the left column; later lines of the same entry pass "".
std::string entry(const std::string& label, const std::string& text) {
  return padRight(label, kLabelWidth) + text + "\n";
}

// Gives bare digits without percent sign or separators, so the JSON can use it for bytes per
// second too: 49.0099 becomes "49.010".
std::string plainPercent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", percent);
  return text;
}

}  // namespace

// An image stage without PC frames has a span of 0 and gives 0 here instead of dividing by zero.
double StreamFigures::lineUse() const {
  return span > 0 ? 100.0 * static_cast<double>(busy) / static_cast<double>(span) : 0;
}

// Nothing is left to divide by when the holds cover the whole span, and the share is then 0. With
// a span of 20.2 ms, 10.2 ms held and 9.9 ms busy it is 99%, where lineUse() gives 49%.
double StreamFigures::lineUseNotHeld() const {
  const Nanoseconds running = span - held;
  return running > 0 ? 100.0 * static_cast<double>(busy) / static_cast<double>(running) : 0;
}

// The byte count is a double before it meets kSecond, so a long stream can't overflow an integer.
// 100 bytes in 20,200,000 ns give about 4,950.5.
double StreamFigures::bytesPerSecond() const {
  return span > 0 ? static_cast<double>(bytes) * kSecond / static_cast<double>(span) : 0;
}

// Replays the whole trace for the figures, then swaps in the given timeline. The figures still
// rest on the timeline the builder made, so one from another trace would show stages that don't
// match them.
Summary summarise(const TraceFile& trace, Timeline timeline, const std::string& source) {
  Summary summary = summarise(trace, source);
  summary.timeline = std::move(timeline);
  return summary;
}

Summary summarise(const TraceFile& trace, const std::string& source) {
  TimelineBuilder builder;
  replay(trace, builder);
  return builder.finishSummary(source);
}

std::string formatSummary(const Summary& s) {
  const Timeline& timeline = s.timeline;
  std::string text = "kpz-trace summary of " + s.source + "\n\n";

  text += entry("Duration", formatDuration(s.duration) + " from power-on to the last time stamp");
  // With no frames both times are still 0 and would read as real ones, so the line is left out.
  if (s.txFrames + s.rxFrames > 0) {
    text += entry("", "frames from " + formatTime(s.firstFrame) + " to " + formatTime(s.lastFrame));
  }
  text += entry("Frames", withThousands(s.txFrames) + " PC to modem (tx), " +
                              withThousands(s.rxFrames) + " modem to PC (rx); " +
                              withThousands(s.comments) + " comments");

  text += entry("Bit rates", timeline.ratesFromComments
                                 ? "the PC's line as the trace's comments set it; frames each way"
                                 : "the line as its frames ran; frames each way");
  // The rates come fastest first from SummaryFigures::finish(). padLeft() lets a long number widen
  // its line instead of cutting digits.
  for (const RateFigures& rate : s.rates) {
    text += entry("", padLeft(withThousands(rate.bitsPerSecond) + " bps", 11) +
                          padLeft(formatDuration(rate.time), 14) + "   tx " +
                          padLeft(withThousands(rate.txFrames), 9) + "   rx " +
                          padLeft(withThousands(rate.rxFrames), 5));
  }

  text += '\n';
  text += entry("Stages", "started       took            tx        rx   what the bytes said");
  for (const Stage& stage : timeline.stages) {
    text +=
        entry(std::string("  ") + stageName(stage.kind),
              padLeft(formatTime(stage.start), 10) + padLeft(formatDuration(stage.duration()), 14) +
                  padLeft(withThousands(stage.txFrames), 10) +
                  padLeft(withThousands(stage.rxFrames), 10) + "   " + stage.note);
  }
  if (timeline.stages.empty()) {
    text += entry("", "none: no frames");
  }

  text += "\n";
  // Built apart from `text` so that its being empty marks the first verdict, which gets the label,
  // and afterwards shows that there was none.
  std::string verdicts;
  for (const Verdict& verdict : timeline.verdicts) {
    verdicts += entry(verdicts.empty() ? "Verdicts" : "", std::string(stageName(verdict.stage)) +
                                                              ": " + describeReport(verdict.byte) +
                                                              " at " + formatTime(verdict.time));
  }
  text += verdicts.empty() ? entry("Verdicts", "none") : verdicts;

  for (std::size_t i = 0; i < s.streams.size(); ++i) {
    const StreamFigures& stream = s.streams[i];
    // The cast drops the fraction of the byte rate, so 0.5 is added first to round to the nearest:
    // 4,950.6 becomes 4,951, not 4,950.
    text += entry(i == 0 ? "Line use" : "",
                  padRight(stageName(stream.stage), 11) + padLeft(withThousands(stream.bytes), 8) +
                      " bytes in " + formatDuration(stream.span) + ", " +
                      withThousands(static_cast<std::uint64_t>(stream.bytesPerSecond() + 0.5)) +
                      " bytes/s: " + formatPercent(stream.lineUse()) + "% of the line, " +
                      formatPercent(stream.lineUseNotHeld()) + "% while not held");
  }

  // Without a hold the longest and its start are just zeros, so words take their place.
  if (s.holds.count == 0) {
    text += entry("Flow control", "the modem never held the line");
  } else {
    text +=
        entry("Flow control",
              withThousands(s.holds.count) + (s.holds.count == 1 ? " hold" : " holds") +
                  " (XOFF to XON), " + formatDuration(s.holds.total) + " held in all, longest " +
                  formatDuration(s.holds.longest) + " from " + formatTime(s.holds.longestFrom));
    if (s.holds.unreleased > 0) {
      text += entry("", "the last still held when the trace ended");
    }
  }

  if (s.longestSilence) {
    text += entry("Longest silence", formatDuration(s.longestSilence->length) + " from " +
                                         formatTime(s.longestSilence->from) + ", " +
                                         s.longestSilence->where);
  }

  if (!timeline.notes.empty()) {
    text += "\n";
    for (std::size_t i = 0; i < timeline.notes.size(); ++i) {
      const Note& note = timeline.notes[i];
      text +=
          entry(i == 0 ? "Comments" : "", padLeft(formatTime(note.time), 10) + "  " + note.text);
    }
  }

  text += "\n";
  if (timeline.oddities.empty()) {
    text += entry("Odd", "nothing");
  }
  for (std::size_t i = 0; i < timeline.oddities.size(); ++i) {
    const Oddity& odd = timeline.oddities[i];
    // A line of 0 means there is none to point to, so the brackets go; the JSON writes the 0 as it
    // is.
    text +=
        entry(i == 0 ? "Odd" : "",
              odd.what + ": " + withThousands(odd.count) + ", first at " + formatTime(odd.first) +
                  (odd.line != 0 ? " (line " + withThousands(odd.line) + ")" : ""));
  }
  return text;
}

// The helpers below write a key and its value together, since a key left alone would break the
// object. They share `json` by reference, so the order of the calls is the order of the output.
std::string formatSummaryJson(const Summary& s) {
  using Layout = JsonWriter::Layout;
  const Timeline& timeline = s.timeline;
  JsonWriter json;
  auto seconds = [&json](const char* name, Nanoseconds time) {
    json.key(name);
    json.number(plainSeconds(time));
  };
  // Rates and shares, to three decimals.
  auto figure = [&json](const char* name, double value) {
    json.key(name);
    json.number(plainPercent(value));
  };
  // A list of objects, each on a line of its own.
  auto list = [&json](const char* name, const auto& items, auto&& write) {
    // The braces are opened and closed here, so `write` must add members and nothing else. An
    // empty list still gives its key with an empty array.
    json.key(name);
    json.beginArray();
    for (const auto& item : items) {
      json.beginObject(Layout::kOneLine);
      write(item);
      json.endObject();
    }
    json.endArray();
  };
  json.beginObject();
  json.member("source", s.source);
  seconds("durationSeconds", s.duration);
  seconds("firstFrame", s.firstFrame);
  seconds("lastFrame", s.lastFrame);
  json.key("frames");
  json.beginObject(Layout::kOneLine);
  // std::uint64_t{...} brings each count to one integer type on every platform, and doesn't
  // compile if a wider type could lose digits.
  json.member("tx", std::uint64_t{s.txFrames});
  json.member("rx", std::uint64_t{s.rxFrames});
  json.endObject();
  json.member("comments", std::uint64_t{s.comments});
  json.member("ratesFrom", timeline.ratesFromComments ? "comments" : "frames");
  list("rates", s.rates, [&](const RateFigures& rate) {
    json.member("bitRate", std::uint64_t{rate.bitsPerSecond});
    seconds("seconds", rate.time);
    json.member("tx", std::uint64_t{rate.txFrames});
    json.member("rx", std::uint64_t{rate.rxFrames});
  });
  list("stages", timeline.stages, [&](const Stage& stage) {
    json.member("stage", stageName(stage.kind));
    seconds("start", stage.start);
    seconds("end", stage.end);
    seconds("seconds", stage.duration());
    json.member("tx", std::uint64_t{stage.txFrames});
    json.member("rx", std::uint64_t{stage.rxFrames});
    json.member("note", stage.note);
  });
  list("verdicts", timeline.verdicts, [&](const Verdict& verdict) {
    json.member("stage", stageName(verdict.stage));
    json.member("byte", std::uint64_t{verdict.byte});
    json.key("name");
    // The key is already out, so both branches must write a value: a byte without a name gets
    // null, and "byte" still tells which it was.
    if (const char* name = reportName(verdict.byte)) {
      json.value(name);
    } else {
      json.null();
    }
    seconds("at", verdict.time);
  });
  list("streams", s.streams, [&](const StreamFigures& stream) {
    json.member("stage", stageName(stream.stage));
    json.member("bytes", std::uint64_t{stream.bytes});
    seconds("seconds", stream.span);
    seconds("heldSeconds", stream.held);
    json.member("holds", std::uint64_t{stream.holds});
    figure("bytesPerSecond", stream.bytesPerSecond());
    figure("lineUsePercent", stream.lineUse());
    figure("lineUseNotHeldPercent", stream.lineUseNotHeld());
  });
  // Written even without a hold, so "longestFrom" means something only when "count" is above 0.
  json.key("holds");
  json.beginObject(Layout::kOneLine);
  json.member("count", std::uint64_t{s.holds.count});
  json.member("unreleased", std::uint64_t{s.holds.unreleased});
  seconds("totalSeconds", s.holds.total);
  seconds("longestSeconds", s.holds.longest);
  seconds("longestFrom", s.holds.longestFrom);
  json.endObject();
  json.key("longestSilence");
  if (s.longestSilence) {
    json.beginObject(Layout::kOneLine);
    seconds("seconds", s.longestSilence->length);
    seconds("from", s.longestSilence->from);
    json.member("where", s.longestSilence->where);
    json.endObject();
  } else {
    json.null();
  }
  // "comments" already names the count in this object, so the list needs a key of its own.
  list("commentsShown", timeline.notes, [&](const Note& note) {
    seconds("at", note.time);
    json.member("line", std::uint64_t{note.line});
    json.member("text", note.text);
  });
  list("oddities", timeline.oddities, [&](const Oddity& odd) {
    json.member("what", odd.what);
    json.member("count", std::uint64_t{odd.count});
    seconds("first", odd.first);
    json.member("line", std::uint64_t{odd.line});
  });
  json.endObject();
  return json.text() + "\n";
}

}  // namespace kpz::trace
