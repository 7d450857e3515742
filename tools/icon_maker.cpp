// Build-time icon maker: renders the logo (an SVG file) into a Windows icon
// file with 16, 32, 48 and 256 pixel images, for the program's icon resource.
// usage: icon_maker INPUT.svg OUTPUT.ico
//
// Only the part of SVG that the logo is drawn with is understood: an <svg>
// root with a viewBox (or width and height), an optional <title>, and the
// shapes <rect> (x, y, width, height, rx, ry), <ellipse> (cx, cy, rx, ry) and
// <path> whose outline is made of absolute M, H, V, L and Z commands, each
// filled (nonzero rule) with a "#RRGGBB" colour and an optional opacity.
// Anything else (another element or attribute, a relative or curved path
// command, a stroke, a transform) stops the tool with a message naming it,
// rather than leaving it out of the picture unnoticed.
//
// Each image is a square: the logo is centred and scaled to fit, keeping its
// proportions, with transparency around it. Edges are antialiased: the
// coverage of every pixel is exact across a row and sampled at 16 heights.
//
// Image format: the 16, 32 and 48 pixel images are 32-bit BGRA bitmaps with
// their AND mask, the form every Windows version reads for small icons; the
// 256 pixel image is a PNG, the form Windows uses for its large icons, about a
// tenth of the 256 KiB that the bitmap would take (deflated with zlib, which
// the build machine has with the curl headers).

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Unsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- geometry

struct Point {
  double x, y;
};
using Polygon = std::vector<Point>;  // closed: the last point joins the first

struct Shape {
  std::vector<Polygon> outline;  // filled together, nonzero rule
  double r, g, b;                // 0..1, sRGB
  double opacity;
};

struct Drawing {
  double minX, minY, width, height;  // the view box
  std::vector<Shape> shapes;
};

// Points of an elliptical arc from angle a0 to a1 (radians), ends included.
void appendArc(Polygon& p, double cx, double cy, double rx, double ry, double a0, double a1) {
  constexpr int kSteps = 64;  // per quarter turn: finer than a pixel at 256 pixels
  int steps = std::max(1, static_cast<int>(std::ceil(std::abs(a1 - a0) / (std::numbers::pi / 2) * kSteps)));
  for (int i = 0; i <= steps; ++i) {
    double a = a0 + (a1 - a0) * i / steps;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
}

// ---------------------------------------------------------------- SVG subset

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  bool selfClosing = false;
  bool closing = false;
};

class XmlReader {
 public:
  explicit XmlReader(std::string text) : s_(std::move(text)) {}

  // The next tag, skipping the XML declaration, comments and white space;
  // nullopt at the end. Text other than white space is refused except inside
  // <title>, which the caller skips with skipText().
  std::optional<Element> next() {
    while (true) {
      skipSpace();
      if (i_ >= s_.size()) return std::nullopt;
      if (s_[i_] != '<') throw Unsupported("text outside an element at offset " + std::to_string(i_));
      if (s_.compare(i_, 4, "<!--") == 0) {
        auto end = s_.find("-->", i_ + 4);
        if (end == std::string::npos) throw Unsupported("unterminated comment");
        i_ = end + 3;
        continue;
      }
      if (s_.compare(i_, 5, "<?xml") == 0) {
        auto end = s_.find("?>", i_);
        if (end == std::string::npos) throw Unsupported("unterminated XML declaration");
        i_ = end + 2;
        continue;
      }
      if (s_.compare(i_, 2, "<!") == 0 || s_.compare(i_, 2, "<?") == 0)
        throw Unsupported("declaration or processing instruction at offset " + std::to_string(i_));
      return tag();
    }
  }

  // Skips the text content up to the next '<'.
  void skipText() {
    auto end = s_.find('<', i_);
    i_ = end == std::string::npos ? s_.size() : end;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
  }
  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  std::string name() {
    std::size_t start = i_;
    while (i_ < s_.size() && isNameChar(s_[i_])) ++i_;
    if (start == i_) throw Unsupported("expected a name at offset " + std::to_string(start));
    return s_.substr(start, i_ - start);
  }
  void expect(char c) {
    if (i_ >= s_.size() || s_[i_] != c)
      throw Unsupported(std::string("expected '") + c + "' at offset " + std::to_string(i_));
    ++i_;
  }

  Element tag() {
    Element e;
    expect('<');
    if (i_ < s_.size() && s_[i_] == '/') {
      ++i_;
      e.closing = true;
      e.name = name();
      skipSpace();
      expect('>');
      return e;
    }
    e.name = name();
    while (true) {
      skipSpace();
      if (i_ >= s_.size()) throw Unsupported("unterminated tag <" + e.name + ">");
      if (s_[i_] == '>') {
        ++i_;
        return e;
      }
      if (s_[i_] == '/') {
        ++i_;
        expect('>');
        e.selfClosing = true;
        return e;
      }
      std::string attribute = name();
      skipSpace();
      expect('=');
      skipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\''))
        throw Unsupported("attribute " + attribute + " of <" + e.name + "> has no quoted value");
      char quote = s_[i_++];
      auto end = s_.find(quote, i_);
      if (end == std::string::npos) throw Unsupported("unterminated value of " + attribute);
      std::string value = s_.substr(i_, end - i_);
      if (value.find('&') != std::string::npos)
        throw Unsupported("character reference in attribute " + attribute + " of <" + e.name + ">");
      i_ = end + 1;
      if (!e.attributes.emplace(attribute, value).second)
        throw Unsupported("attribute " + attribute + " twice on <" + e.name + ">");
    }
  }

  std::string s_;
  std::size_t i_ = 0;
};

// A list of numbers as SVG writes them: separated by white space or commas,
// or by nothing where a sign or a second decimal point starts the next one.
class NumberScanner {
 public:
  explicit NumberScanner(std::string_view s) : s_(s) {}

  void skipSeparators() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == ',' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool atEnd() {
    skipSeparators();
    return i_ >= s_.size();
  }
  bool atNumber() {
    skipSeparators();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
  }
  char peek() {
    skipSeparators();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  char take() { return s_[i_++]; }

  double number(std::string_view what) {
    skipSeparators();
    std::size_t start = i_;
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
    std::size_t digits = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, ++digits;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, ++digits;
    }
    if (digits == 0) throw Unsupported("expected a number for " + std::string(what) + " in `" + std::string(s_) + "`");
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
      std::size_t expDigits = 0;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_, ++expDigits;
      if (expDigits == 0) throw Unsupported("bad exponent in `" + std::string(s_) + "`");
    }
    return std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// A plain length: a number with no unit (or "px").
double length(const std::string& text, std::string_view what) {
  std::string_view v = text;
  if (v.ends_with("px")) v.remove_suffix(2);
  NumberScanner scan(v);
  double d = scan.number(what);
  if (!scan.atEnd()) throw Unsupported("unsupported value `" + text + "` for " + std::string(what));
  if (!std::isfinite(d)) throw Unsupported("value `" + text + "` for " + std::string(what) + " is out of range");
  return d;
}

void checkAttributes(const Element& e, const std::set<std::string>& known) {
  for (const auto& [name, value] : e.attributes)
    if (!known.contains(name)) throw Unsupported("attribute " + name + " of <" + e.name + "> is not supported");
}

double required(const Element& e, const std::string& name) {
  auto it = e.attributes.find(name);
  if (it == e.attributes.end()) throw Unsupported("<" + e.name + "> has no " + name);
  return length(it->second, e.name + " " + name);
}

std::optional<double> optional(const Element& e, const std::string& name) {
  auto it = e.attributes.find(name);
  if (it == e.attributes.end()) return std::nullopt;
  return length(it->second, e.name + " " + name);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fill and opacity of a shape: every shape names its own "#RRGGBB" fill.
void paint(const Element& e, Shape& shape) {
  auto fill = e.attributes.find("fill");
  if (fill == e.attributes.end()) throw Unsupported("<" + e.name + "> has no fill");
  const std::string& f = fill->second;
  if (f.size() != 7 || f[0] != '#' || std::any_of(f.begin() + 1, f.end(), [](char c) { return hexDigit(c) < 0; }))
    throw Unsupported("fill `" + f + "` of <" + e.name + "> is not a #RRGGBB colour");
  auto channel = [&](int at) { return (hexDigit(f[at]) * 16 + hexDigit(f[at + 1])) / 255.0; };
  shape.r = channel(1);
  shape.g = channel(3);
  shape.b = channel(5);
  shape.opacity = optional(e, "opacity").value_or(1.0);
  if (shape.opacity < 0 || shape.opacity > 1) throw Unsupported("opacity of <" + e.name + "> is outside 0..1");
}

Shape rect(const Element& e) {
  checkAttributes(e, {"x", "y", "width", "height", "rx", "ry", "fill", "opacity"});
  Shape shape;
  paint(e, shape);
  double x = optional(e, "x").value_or(0), y = optional(e, "y").value_or(0);
  double w = required(e, "width"), h = required(e, "height");
  if (w <= 0 || h <= 0) throw Unsupported("<rect> with no area");
  // A missing corner radius takes the other one's value; each is at most half the side.
  auto rxGiven = optional(e, "rx"), ryGiven = optional(e, "ry");
  double rx = rxGiven.value_or(ryGiven.value_or(0)), ry = ryGiven.value_or(rxGiven.value_or(0));
  if (rx < 0 || ry < 0) throw Unsupported("negative corner radius on <rect>");
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  Polygon p;
  if (rx == 0 || ry == 0) {
    p = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  } else {
    constexpr double q = std::numbers::pi / 2;
    appendArc(p, x + w - rx, y + ry, rx, ry, -q, 0);
    appendArc(p, x + w - rx, y + h - ry, rx, ry, 0, q);
    appendArc(p, x + rx, y + h - ry, rx, ry, q, 2 * q);
    appendArc(p, x + rx, y + ry, rx, ry, 2 * q, 3 * q);
  }
  shape.outline.push_back(std::move(p));
  return shape;
}

Shape ellipse(const Element& e) {
  checkAttributes(e, {"cx", "cy", "rx", "ry", "fill", "opacity"});
  Shape shape;
  paint(e, shape);
  double cx = optional(e, "cx").value_or(0), cy = optional(e, "cy").value_or(0);
  double rx = required(e, "rx"), ry = required(e, "ry");
  if (rx <= 0 || ry <= 0) throw Unsupported("<ellipse> with no area");
  Polygon p;
  appendArc(p, cx, cy, rx, ry, 0, 2 * std::numbers::pi);
  p.pop_back();  // the same point as the first
  shape.outline.push_back(std::move(p));
  return shape;
}

Shape path(const Element& e) {
  checkAttributes(e, {"d", "fill", "opacity"});
  Shape shape;
  paint(e, shape);
  auto d = e.attributes.find("d");
  if (d == e.attributes.end()) throw Unsupported("<path> has no d");
  NumberScanner scan(d->second);
  Polygon current;
  Point at{0, 0}, subpathStart{0, 0};
  bool started = false;
  auto close = [&] {
    if (current.size() >= 3) shape.outline.push_back(current);
    current.clear();
  };
  char command = '\0';
  while (!scan.atEnd()) {
    // A number where a command is due repeats the last one (after M: a line).
    if (!scan.atNumber()) {
      command = scan.take();
    } else if (command == 'M') {
      command = 'L';
    } else if (command == '\0' || command == 'Z') {
      throw Unsupported("path data `" + d->second + "` has a number where a command is due");
    }
    if (!started && std::string_view("LHVZ").contains(command))
      throw Unsupported("path data `" + d->second + "` does not start with M");
    started = true;
    switch (command) {
      case 'M':
        close();
        at.x = scan.number("M x");
        at.y = scan.number("M y");
        subpathStart = at;
        current.push_back(at);
        continue;
      case 'L':
        at.x = scan.number("L x");
        at.y = scan.number("L y");
        break;
      case 'H':
        at.x = scan.number("H x");
        break;
      case 'V':
        at.y = scan.number("V y");
        break;
      case 'Z':
        close();
        at = subpathStart;
        continue;
      default:
        throw Unsupported(std::string("path command `") + command +
                          "` is not supported (only absolute M, H, V, L and Z)");
    }
    // A line after Z starts a new outline at the closed one's start.
    if (current.empty()) current.push_back(subpathStart);
    current.push_back(at);
  }
  close();  // an open outline is filled as if closed
  if (shape.outline.empty()) throw Unsupported("<path> outlines no area");
  return shape;
}

Drawing parseSvg(const std::string& text) {
  XmlReader xml(text);
  auto root = xml.next();
  if (!root || root->name != "svg" || root->closing) throw Unsupported("the document is not an <svg> element");
  checkAttributes(*root, {"width", "height", "viewBox", "fill", "xmlns"});
  if (auto ns = root->attributes.find("xmlns");
      ns != root->attributes.end() && ns->second != "http://www.w3.org/2000/svg")
    throw Unsupported("unexpected namespace " + ns->second);
  // Shapes name their own fills, so an inherited fill can only be none.
  if (auto fill = root->attributes.find("fill"); fill != root->attributes.end() && fill->second != "none")
    throw Unsupported("a fill on <svg> other than none is not supported");

  Drawing drawing;
  if (auto vb = root->attributes.find("viewBox"); vb != root->attributes.end()) {
    NumberScanner scan(vb->second);
    drawing.minX = scan.number("viewBox");
    drawing.minY = scan.number("viewBox");
    drawing.width = scan.number("viewBox");
    drawing.height = scan.number("viewBox");
    if (!scan.atEnd()) throw Unsupported("viewBox `" + vb->second + "` has more than four numbers");
  } else {
    drawing.minX = drawing.minY = 0;
    drawing.width = required(*root, "width");
    drawing.height = required(*root, "height");
  }
  if (!(drawing.width > 0) || !(drawing.height > 0)) throw Unsupported("the drawing has no area");
  if (root->selfClosing) throw Unsupported("the drawing is empty");

  bool ended = false;
  while (auto e = xml.next()) {
    if (ended) throw Unsupported("content after </svg>");
    if (e->closing) {
      if (e->name != "svg") throw Unsupported("unexpected </" + e->name + ">");
      ended = true;
      continue;
    }
    if (e->name == "title") {
      checkAttributes(*e, {});
      if (!e->selfClosing) {
        xml.skipText();
        auto end = xml.next();
        if (!end || !end->closing || end->name != "title") throw Unsupported("<title> holds more than text");
      }
      continue;
    }
    if (e->name != "rect" && e->name != "ellipse" && e->name != "path")
      throw Unsupported("element <" + e->name + "> is not supported");
    if (!e->selfClosing) throw Unsupported("<" + e->name + "> with content is not supported");
    if (e->name == "rect")
      drawing.shapes.push_back(rect(*e));
    else if (e->name == "ellipse")
      drawing.shapes.push_back(ellipse(*e));
    else
      drawing.shapes.push_back(path(*e));
  }
  if (!ended) throw Unsupported("no </svg>");
  if (drawing.shapes.empty()) throw Unsupported("the drawing has no shapes");
  return drawing;
}

// ---------------------------------------------------------------- rendering

constexpr int kRowSamples = 16;

// The share of each pixel of a size x size image that the outline covers
// (nonzero rule): exact along x, sampled at kRowSamples heights per pixel.
std::vector<double> coverage(const std::vector<Polygon>& outline, int size) {
  struct Crossing {
    double x;
    int winding;
  };
  std::vector<double> cover(static_cast<std::size_t>(size) * size, 0.0);
  std::vector<Crossing> crossings;
  for (int py = 0; py < size; ++py) {
    double* row = &cover[static_cast<std::size_t>(py) * size];
    for (int s = 0; s < kRowSamples; ++s) {
      double y = py + (s + 0.5) / kRowSamples;
      crossings.clear();
      for (const auto& poly : outline) {
        for (std::size_t i = 0; i < poly.size(); ++i) {
          Point a = poly[i], b = poly[(i + 1) % poly.size()];
          if ((a.y <= y) == (b.y <= y)) continue;  // no crossing (horizontal edges included)
          double x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
          crossings.push_back({x, b.y > a.y ? 1 : -1});
        }
      }
      std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
      int winding = 0;
      for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].winding;
        if (winding == 0) continue;
        // The span [x0, x1) is inside: add its overlap with each pixel.
        double x0 = std::clamp(crossings[i].x, 0.0, static_cast<double>(size));
        double x1 = std::clamp(crossings[i + 1].x, 0.0, static_cast<double>(size));
        for (int px = static_cast<int>(x0); px < size && px < x1; ++px) {
          double overlap = std::min(x1, px + 1.0) - std::max(x0, static_cast<double>(px));
          if (overlap > 0) row[px] += overlap / kRowSamples;
        }
      }
    }
  }
  for (double& c : cover) c = std::min(c, 1.0);
  return cover;
}

// RGBA, straight (not premultiplied) alpha, rows top to bottom.
std::vector<std::uint8_t> render(const Drawing& drawing, int size) {
  double scale = size / std::max(drawing.width, drawing.height);
  double offsetX = (size - drawing.width * scale) / 2 - drawing.minX * scale;
  double offsetY = (size - drawing.height * scale) / 2 - drawing.minY * scale;

  // Premultiplied colour, composited shape over shape in document order.
  std::vector<double> r(size * size), g(size * size), b(size * size), a(size * size);
  for (const auto& shape : drawing.shapes) {
    std::vector<Polygon> placed = shape.outline;
    for (auto& poly : placed)
      for (auto& p : poly) p = {p.x * scale + offsetX, p.y * scale + offsetY};
    auto cover = coverage(placed, size);
    for (std::size_t i = 0; i < cover.size(); ++i) {
      double alpha = cover[i] * shape.opacity;
      r[i] = shape.r * alpha + r[i] * (1 - alpha);
      g[i] = shape.g * alpha + g[i] * (1 - alpha);
      b[i] = shape.b * alpha + b[i] * (1 - alpha);
      a[i] = alpha + a[i] * (1 - alpha);
    }
  }

  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint8_t alpha = byte(a[i]);
    if (alpha == 0) continue;  // fully transparent: black, as the mask has it
    out[i * 4 + 0] = byte(r[i] / a[i]);
    out[i * 4 + 1] = byte(g[i] / a[i]);
    out[i * 4 + 2] = byte(b[i] / a[i]);
    out[i * 4 + 3] = alpha;
  }
  return out;
}

// ---------------------------------------------------------------- ICO

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put32be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// A bitmap as icons hold it: the header with twice the height (image and
// mask), the BGRA rows bottom to top, then the AND mask (1 bit a pixel, set
// where the pixel is transparent; rows padded to 32 bits), bottom to top.
std::string dibImage(const std::vector<std::uint8_t>& rgba, int size) {
  std::size_t maskRow = ((size + 31) / 32) * 4;
  std::string out;
  put32(out, 40);
  put32(out, size);
  put32(out, size * 2);
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // BI_RGB
  put32(out, static_cast<std::uint32_t>(size * size * 4 + maskRow * size));
  for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution, colours used and important
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  for (int y = size - 1; y >= 0; --y) {
    std::string row(maskRow, '\0');
    for (int x = 0; x < size; ++x)
      if (rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    out += row;
  }
  return out;
}

void pngChunk(std::string& out, const char* type, const std::string& data) {
  put32be(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  put32be(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// An 8-bit RGBA PNG; each row with the filter (none, sub, up) that leaves the
// smallest sum of magnitudes, the usual guess at what deflates best.
std::string pngImage(const std::vector<std::uint8_t>& rgba, int size) {
  std::size_t stride = static_cast<std::size_t>(size) * 4;
  std::string raw;
  for (int y = 0; y < size; ++y) {
    const std::uint8_t* row = &rgba[y * stride];
    const std::uint8_t* above = y > 0 ? row - stride : nullptr;
    std::string best;
    long bestCost = -1;
    for (int filter = 0; filter < 3; ++filter) {
      std::string line(1, static_cast<char>(filter));
      long cost = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        std::uint8_t predictor = filter == 1 ? (i >= 4 ? row[i - 4] : 0) : filter == 2 ? (above ? above[i] : 0) : 0;
        auto v = static_cast<std::uint8_t>(row[i] - predictor);
        line += static_cast<char>(v);
        cost += v < 128 ? v : 256 - v;
      }
      if (bestCost < 0 || cost < bestCost) bestCost = cost, best = std::move(line);
    }
    raw += best;
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  packed.resize(packedSize);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32be(header, size);
  put32be(header, size);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no interlace
  pngChunk(out, "IHDR", header);
  pngChunk(out, "IDAT", packed);
  pngChunk(out, "IEND", "");
  return out;
}

std::string icoFile(const Drawing& drawing) {
  constexpr int kSizes[] = {16, 32, 48, 256};
  std::vector<std::string> images;
  for (int size : kSizes) {
    auto rgba = render(drawing, size);
    images.push_back(size >= 256 ? pngImage(rgba, size) : dibImage(rgba, size));
  }
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    int size = kSizes[i];
    out += static_cast<char>(size >= 256 ? 0 : size);  // 0 stands for 256
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out += image;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: icon_maker INPUT.svg OUTPUT.ico\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "icon_maker: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string ico;
  try {
    ico = icoFile(parseSvg(svg));
  } catch (const Unsupported& e) {
    std::cerr << "icon_maker: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "icon_maker: " << e.what() << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
  if (!out.flush()) {
    std::cerr << "icon_maker: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
