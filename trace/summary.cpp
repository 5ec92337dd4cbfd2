#include "trace/summary.h"

#include <algorithm>
#include <map>

#include "trace/json_text.h"
#include "trace/number_format.h"

namespace kpz::trace {

namespace {

constexpr std::size_t kLabelWidth = 20;  // characters of the summary's left column

Nanoseconds overlap(Nanoseconds from, Nanoseconds to, const Hold& hold) {
  return std::max<Nanoseconds>(0, std::min(to, hold.end) - std::max(from, hold.start));
}

// The held time of [from, to), from the holds in time order; `next` moves on
// past the holds that end before `from`, so that a walk in time order is linear.
Nanoseconds heldWithin(Nanoseconds from, Nanoseconds to, const std::vector<Hold>& holds,
                       std::size_t& next) {
  while (next < holds.size() && holds[next].end <= from) {
    ++next;
  }
  Nanoseconds held = 0;
  for (std::size_t i = next; i < holds.size() && holds[i].start < to; ++i) {
    held += overlap(from, to, holds[i]);
  }
  return held;
}

StreamFigures streamFigures(const TraceFile& trace, const Stage& stage,
                            const std::vector<Hold>& holds) {
  StreamFigures figures;
  figures.stage = stage.kind;
  Nanoseconds first = 0;
  Nanoseconds last = 0;
  std::size_t next = 0;
  for (std::size_t i = stage.firstFrame; i < stage.endFrame; ++i) {
    const Frame& frame = trace.frames[i];
    if (!frame.toModem()) {
      continue;
    }
    if (figures.bytes == 0) {
      first = frameStart(frame);
    }
    last = frame.end;
    ++figures.bytes;
    figures.busy +=
        frameDuration(frame.bitsPerSecond) - heldWithin(frameStart(frame), frame.end, holds, next);
  }
  if (figures.bytes == 0) {
    return figures;
  }
  figures.span = last - first;
  next = 0;
  figures.held = heldWithin(first, last, holds, next);
  for (const Hold& hold : holds) {
    figures.holds += hold.start >= first && hold.start < last ? 1 : 0;
  }
  return figures;
}

// The stage under a time: the one it falls in, the earlier one at a boundary
// when `late`, the later one otherwise; null outside every stage.
const Stage* stageAt(const std::vector<Stage>& stages, Nanoseconds time, bool late) {
  for (const Stage& stage : stages) {
    if (late ? stage.start < time && time <= stage.end : stage.start <= time && time < stage.end) {
      return &stage;
    }
  }
  return nullptr;
}

std::optional<Silence> longestSilence(const TraceFile& trace, const std::vector<Stage>& stages) {
  std::optional<Silence> longest;
  Nanoseconds busyUntil = 0;
  for (std::size_t i = 0; i < trace.frames.size(); ++i) {
    const Frame& frame = trace.frames[i];
    const Nanoseconds gap = frameStart(frame) - busyUntil;
    if (i > 0 && gap > 0 && (!longest || gap > longest->length)) {
      longest = Silence{gap, busyUntil, ""};
    }
    busyUntil = std::max(busyUntil, frame.end);
  }
  if (longest) {
    const Stage* from = stageAt(stages, longest->from, false);
    const Stage* to = stageAt(stages, longest->from + longest->length, true);
    const char* fromName = from != nullptr ? stageName(from->kind) : "no stage";
    const char* toName = to != nullptr ? stageName(to->kind) : "no stage";
    longest->where = from == to ? std::string("during ") + fromName
                                : std::string("between ") + fromName + " and " + toName;
  }
  return longest;
}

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

std::string plainPercent(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", percent);
  return text;
}

}  // namespace

double StreamFigures::lineUse() const {
  return span > 0 ? 100.0 * static_cast<double>(busy) / static_cast<double>(span) : 0;
}

double StreamFigures::lineUseNotHeld() const {
  const Nanoseconds running = span - held;
  return running > 0 ? 100.0 * static_cast<double>(busy) / static_cast<double>(running) : 0;
}

double StreamFigures::bytesPerSecond() const {
  return span > 0 ? static_cast<double>(bytes) * kSecond / static_cast<double>(span) : 0;
}

Summary summarise(const TraceFile& trace, Timeline timeline, const std::string& source) {
  Summary summary;
  summary.source = source;
  summary.comments = trace.comments.size();
  summary.duration = timeline.end;
  if (!trace.frames.empty()) {
    summary.firstFrame = frameStart(trace.frames.front());
    summary.lastFrame = trace.frames.back().end;
  }

  std::map<std::uint32_t, RateFigures> rates;
  for (const RateSpan& span : timeline.rates) {
    RateFigures& figures = rates[span.bitsPerSecond];
    figures.bitsPerSecond = span.bitsPerSecond;
    figures.time += span.end - span.start;
  }
  for (const Frame& frame : trace.frames) {
    RateFigures& figures = rates[frame.bitsPerSecond];
    figures.bitsPerSecond = frame.bitsPerSecond;
    ++(frame.toModem() ? figures.txFrames : figures.rxFrames);
    ++(frame.toModem() ? summary.txFrames : summary.rxFrames);
  }
  for (auto it = rates.rbegin(); it != rates.rend(); ++it) {
    summary.rates.push_back(it->second);
  }

  for (const Stage& stage : timeline.stages) {
    if (isImageStream(stage.kind)) {
      summary.streams.push_back(streamFigures(trace, stage, timeline.holds));
    }
  }

  for (const Hold& hold : timeline.holds) {
    const Nanoseconds length = hold.end - hold.start;
    ++summary.holds.count;
    summary.holds.unreleased += hold.released ? 0 : 1;
    summary.holds.total += length;
    if (length > summary.holds.longest) {
      summary.holds.longest = length;
      summary.holds.longestFrom = hold.start;
    }
  }
  summary.longestSilence = longestSilence(trace, timeline.stages);
  summary.timeline = std::move(timeline);
  return summary;
}

std::string formatSummary(const Summary& s) {
  const Timeline& timeline = s.timeline;
  std::string text = "kpz-trace summary of " + s.source + "\n\n";

  text += entry("Duration", formatDuration(s.duration) + " from power-on to the last time stamp");
  if (s.txFrames + s.rxFrames > 0) {
    text += entry("", "frames from " + formatTime(s.firstFrame) + " to " + formatTime(s.lastFrame));
  }
  text += entry("Frames", withThousands(s.txFrames) + " PC to modem (tx), " +
                              withThousands(s.rxFrames) + " modem to PC (rx); " +
                              withThousands(s.comments) + " comments");

  text += entry("Bit rates", timeline.ratesFromComments
                                 ? "the PC's line as the trace's comments set it; frames each way"
                                 : "the line as its frames ran; frames each way");
  for (const RateFigures& rate : s.rates) {
    text += entry("", padLeft(withThousands(rate.bitsPerSecond) + " bps", 11) +
                          padLeft(formatDuration(rate.time), 14) + "   tx " +
                          padLeft(withThousands(rate.txFrames), 9) + "   rx " +
                          padLeft(withThousands(rate.rxFrames), 5));
  }

  text +=
      "\n" + entry("Stages", "started       took            tx        rx   what the bytes said");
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
  std::string verdicts;
  for (const Verdict& verdict : timeline.verdicts) {
    verdicts += entry(verdicts.empty() ? "Verdicts" : "", std::string(stageName(verdict.stage)) +
                                                              ": " + describeReport(verdict.byte) +
                                                              " at " + formatTime(verdict.time));
  }
  text += verdicts.empty() ? entry("Verdicts", "none") : verdicts;

  for (std::size_t i = 0; i < s.streams.size(); ++i) {
    const StreamFigures& stream = s.streams[i];
    text += entry(i == 0 ? "Line use" : "",
                  padRight(stageName(stream.stage), 11) + padLeft(withThousands(stream.bytes), 8) +
                      " bytes in " + formatDuration(stream.span) + ", " +
                      withThousands(static_cast<std::uint64_t>(stream.bytesPerSecond() + 0.5)) +
                      " bytes/s: " + formatPercent(stream.lineUse()) + "% of the line, " +
                      formatPercent(stream.lineUseNotHeld()) + "% while not held");
  }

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
    text +=
        entry(i == 0 ? "Odd" : "",
              odd.what + ": " + withThousands(odd.count) + ", first at " + formatTime(odd.first) +
                  (odd.line != 0 ? " (line " + withThousands(odd.line) + ")" : ""));
  }
  return text;
}

std::string formatSummaryJson(const Summary& s) {
  const Timeline& timeline = s.timeline;
  std::string json = "{\n";
  json += "  \"source\": " + jsonString(s.source) + ",\n";
  json += "  \"duration_s\": " + plainSeconds(s.duration) + ",\n";
  json += "  \"first_frame_s\": " + plainSeconds(s.firstFrame) + ",\n";
  json += "  \"last_frame_s\": " + plainSeconds(s.lastFrame) + ",\n";
  json += "  \"frames\": {\"tx\": " + std::to_string(s.txFrames) +
          ", \"rx\": " + std::to_string(s.rxFrames) + "},\n";
  json += "  \"comments\": " + std::to_string(s.comments) + ",\n";
  json += std::string("  \"rates_from\": \"") +
          (timeline.ratesFromComments ? "comments" : "frames") + "\",\n";

  auto list = [&json](const char* name, std::size_t count, auto&& item) {
    json += std::string("  \"") + name + "\": [";
    for (std::size_t i = 0; i < count; ++i) {
      json += (i == 0 ? "\n    " : ",\n    ") + item(i);
    }
    json += count == 0 ? "],\n" : "\n  ],\n";
  };
  list("rates", s.rates.size(), [&](std::size_t i) {
    const RateFigures& rate = s.rates[i];
    return "{\"bps\": " + std::to_string(rate.bitsPerSecond) +
           ", \"seconds\": " + plainSeconds(rate.time) +
           ", \"tx\": " + std::to_string(rate.txFrames) +
           ", \"rx\": " + std::to_string(rate.rxFrames) + "}";
  });
  list("stages", timeline.stages.size(), [&](std::size_t i) {
    const Stage& stage = timeline.stages[i];
    return std::string("{\"stage\": \"") + stageName(stage.kind) +
           "\", \"start_s\": " + plainSeconds(stage.start) +
           ", \"end_s\": " + plainSeconds(stage.end) +
           ", \"seconds\": " + plainSeconds(stage.duration()) +
           ", \"tx\": " + std::to_string(stage.txFrames) +
           ", \"rx\": " + std::to_string(stage.rxFrames) + ", \"note\": " + jsonString(stage.note) +
           "}";
  });
  list("verdicts", timeline.verdicts.size(), [&](std::size_t i) {
    const Verdict& verdict = timeline.verdicts[i];
    const char* name = reportName(verdict.byte);
    return std::string("{\"stage\": \"") + stageName(verdict.stage) +
           "\", \"byte\": " + std::to_string(verdict.byte) +
           ", \"name\": " + (name != nullptr ? jsonString(name) : "null") +
           ", \"time_s\": " + plainSeconds(verdict.time) + "}";
  });
  list("streams", s.streams.size(), [&](std::size_t i) {
    const StreamFigures& stream = s.streams[i];
    return std::string("{\"stage\": \"") + stageName(stream.stage) +
           "\", \"bytes\": " + std::to_string(stream.bytes) +
           ", \"seconds\": " + plainSeconds(stream.span) +
           ", \"held_s\": " + plainSeconds(stream.held) +
           ", \"holds\": " + std::to_string(stream.holds) +
           ", \"bytes_per_s\": " + plainPercent(stream.bytesPerSecond()) +
           ", \"line_use_pct\": " + plainPercent(stream.lineUse()) +
           ", \"line_use_not_held_pct\": " + plainPercent(stream.lineUseNotHeld()) + "}";
  });
  json += "  \"holds\": {\"count\": " + std::to_string(s.holds.count) +
          ", \"unreleased\": " + std::to_string(s.holds.unreleased) +
          ", \"total_s\": " + plainSeconds(s.holds.total) +
          ", \"longest_s\": " + plainSeconds(s.holds.longest) +
          ", \"longest_from_s\": " + plainSeconds(s.holds.longestFrom) + "},\n";
  if (s.longestSilence) {
    json += "  \"longest_silence\": {\"seconds\": " + plainSeconds(s.longestSilence->length) +
            ", \"from_s\": " + plainSeconds(s.longestSilence->from) +
            ", \"where\": " + jsonString(s.longestSilence->where) + "},\n";
  } else {
    json += "  \"longest_silence\": null,\n";
  }
  list("comments_shown", timeline.notes.size(), [&](std::size_t i) {
    const Note& note = timeline.notes[i];
    return "{\"time_s\": " + plainSeconds(note.time) + ", \"line\": " + std::to_string(note.line) +
           ", \"text\": " + jsonString(note.text) + "}";
  });
  list("oddities", timeline.oddities.size(), [&](std::size_t i) {
    const Oddity& odd = timeline.oddities[i];
    return "{\"what\": " + jsonString(odd.what) + ", \"count\": " + std::to_string(odd.count) +
           ", \"first_s\": " + plainSeconds(odd.first) + ", \"line\": " + std::to_string(odd.line) +
           "}";
  });
  // The last member has no comma after it.
  json.erase(json.size() - 2, 1);
  return json + "}\n";
}

}  // namespace kpz::trace
