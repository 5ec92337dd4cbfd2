// A small SVG writer: the elements the timeline picture uses, each written
// whole with its attributes escaped, so that the document is well-formed XML
// whatever the texts hold (a trace file's name, the modem's comments).
#pragma once

#include <string>
#include <string_view>

namespace kpz::trace {

class SvgDocument {
 public:
  SvgDocument(double width, double height);

  // Opens a group; `attributes` is written as given ("class=\"lane\"").
  void openGroup(std::string_view attributes);
  void closeGroup();

  // A rectangle; a non-empty `tooltip` becomes its <title>, which viewers
  // show on hovering.
  void rect(double x, double y, double width, double height, std::string_view style,
            std::string_view cssClass = {}, std::string_view tooltip = {});
  void line(double x1, double y1, double x2, double y2, std::string_view style,
            std::string_view cssClass = {});
  // `anchor`: start, middle or end.
  void text(double x, double y, std::string_view content, std::string_view style,
            std::string_view anchor = "start", std::string_view cssClass = {});
  // A path from its data ("M 0 0 L 10 10 Z").
  void path(std::string_view data, std::string_view style, std::string_view cssClass = {});
  void title(std::string_view content);

  // The finished document.
  std::string finish();

 private:
  std::string text_;
};

// `text` with &, <, > and quotes written as entities.
std::string escapeXml(std::string_view text);
// A coordinate with at most two decimals, no trailing zeros: "12.5".
std::string coordinate(double value);

}  // namespace kpz::trace
