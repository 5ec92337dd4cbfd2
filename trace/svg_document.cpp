/*
 * Builds the picture as one growing string: the constructor writes the XML declaration and the
 * opening svg tag, each drawing call appends its element, and finish() adds the closing tag and
 * hands the string over. Elements stand in the order of the calls, and SVG paints later ones over
 * earlier ones, so callers draw backgrounds first. Open groups are not counted: each openGroup()
 * needs its closeGroup() before finish().
 */
#include "trace/svg_document.h"

#include <cmath>
#include <cstdio>

namespace kpz::trace {

namespace {

// Brings its own leading space, so it can follow another attribute directly; an empty class adds
// nothing at all.
std::string classAttribute(std::string_view cssClass) {
  return cssClass.empty() ? std::string() : " class=\"" + escapeXml(cssClass) + "\"";
}

}  // namespace

// One pass over the input, so the ampersand of an entity just written is never escaped again:
// "a<b" gives "a&lt;b".
std::string escapeXml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
      // pass for a control character and become '?'.
      default:
        // Control characters other than tab and line breaks are not XML.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          escaped += '?';
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

// NaN and infinities become "0", since neither is a number in SVG.
std::string coordinate(double value) {
  if (!std::isfinite(value)) {
    return "0";
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string written = text;
  // The point stops the loop, so zeros before it stay: "100.00" shrinks to "100." and then to
  // "100".
  while (written.back() == '0') {
    written.pop_back();
  }
  if (written.back() == '.') {
    written.pop_back();
  }
  // A small negative value rounds to "-0.00" and arrives here as "-0".
  return written == "-0" ? "0" : written;
}

SvgDocument::SvgDocument(double width, double height) {
  const std::string w = coordinate(width);
  const std::string h = coordinate(height);
  text_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The viewBox repeats the width and height, so one unit of the drawing calls is one unit of the
  // page.
  text_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
           "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n";
}

void SvgDocument::openGroup(std::string_view attributes) {
  text_ += "<g";
  if (!attributes.empty()) {
    text_ += ' ';
    text_ += attributes;
  }
  text_ += ">\n";
}

void SvgDocument::closeGroup() {
  text_ += "</g>\n";
}

void SvgDocument::rect(double x, double y, double width, double height, std::string_view style,
                       std::string_view cssClass, std::string_view tooltip) {
  text_ += "<rect x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" width=\"" +
           coordinate(width) + "\" height=\"" + coordinate(height) + "\" style=\"" +
           escapeXml(style) + "\"" + classAttribute(cssClass);
  // The title must be a child of the rectangle, so only a rectangle without a tooltip can close
  // itself.
  if (tooltip.empty()) {
    text_ += "/>\n";
  } else {
    text_ += "><title>" + escapeXml(tooltip) + "</title></rect>\n";
  }
}

void SvgDocument::line(double x1, double y1, double x2, double y2, std::string_view style,
                       std::string_view cssClass) {
  text_ += "<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" +
           coordinate(x2) + "\" y2=\"" + coordinate(y2) + "\" style=\"" + escapeXml(style) + "\"" +
           classAttribute(cssClass) + "/>\n";
}

void SvgDocument::text(double x, double y, std::string_view content, std::string_view style,
                       std::string_view anchor, std::string_view cssClass) {
  text_ += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" +
           escapeXml(anchor) + "\" style=\"" + escapeXml(style) + "\"" + classAttribute(cssClass) +
           ">" + escapeXml(content) + "</text>\n";
}

void SvgDocument::path(std::string_view data, std::string_view style, std::string_view cssClass) {
  text_ += "<path d=\"" + escapeXml(data) + "\" style=\"" + escapeXml(style) + "\"" +
           classAttribute(cssClass) + "/>\n";
}

void SvgDocument::title(std::string_view content) {
  text_ += "<title>" + escapeXml(content) + "</title>\n";
}

// Moves the text out, so this is the last call on a document.
std::string SvgDocument::finish() {
  text_ += "</svg>\n";
  return std::move(text_);
}

}  // namespace kpz::trace
