// Scene primitives for the picture tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "xphost/render/scene.h"

namespace render_support {

using namespace xphost::render;

inline Primitive line(Point a, Point b, int aci = 7, const std::string& layer = "0") {
  Primitive p;
  p.kind = Kind::Polyline;
  p.points = {a, b};
  p.color = Color::index(aci);
  p.layer = layer;
  return p;
}

inline Primitive trueLine(Point a, Point b, uint32_t rgb) {
  Primitive p = line(a, b);
  p.color = Color::trueColor(rgb);
  return p;
}

// Two millimetres wide: six pixels, so that a pixel at its middle is its
// colour alone.
inline Primitive thick(Primitive p) {
  p.widthMm = 2;
  return p;
}

inline Primitive circle(Point c, double r, int aci) {
  Primitive p;
  p.kind = Kind::Circle;
  p.center = c;
  p.radius = r;
  p.color = Color::index(aci);
  return p;
}

inline Primitive arc(Point c, double r, double start, double end, int aci) {
  Primitive p = circle(c, r, aci);
  p.kind = Kind::Arc;
  p.start = start;
  p.end = end;
  return p;
}

inline Primitive ellipse(Point c, Point major, double ratio, int aci) {
  Primitive p = circle(c, 0, aci);
  p.kind = Kind::Ellipse;
  p.major = major;
  p.ratio = ratio;
  p.start = 0;
  p.end = 6.283185307179586;
  return p;
}

inline Primitive fill(std::vector<std::vector<Point>> loops, int aci) {
  Primitive p;
  p.kind = Kind::Fill;
  p.loops = std::move(loops);
  p.color = Color::index(aci);
  return p;
}

inline Primitive text(Point at, double height, const std::string& s, int aci) {
  Primitive p;
  p.kind = Kind::Text;
  p.center = at;
  p.height = height;
  p.text = s;
  p.color = Color::index(aci);
  return p;
}

// DXF groups from lines "CODE VALUE" (leading spaces and blank lines
// ignored): "0 LINE\n8 WALLS\n" is the groups 0 LINE and 8 WALLS.
inline std::string dxfGroups(const std::string& pairs) {
  std::istringstream in(pairs);
  std::string out, line;
  while (std::getline(in, line)) {
    size_t a = line.find_first_not_of(' ');
    if (a == std::string::npos) continue;
    size_t sp = line.find(' ', a);
    out += line.substr(a, sp - a) + "\n" + (sp == std::string::npos ? "" : line.substr(sp + 1)) + "\n";
  }
  return out;
}

}  // namespace render_support
