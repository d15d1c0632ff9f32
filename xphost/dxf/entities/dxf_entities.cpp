// DXF entities decoded from their groups.
#include "xphost/dxf/entities/dxf_entities.h"

#include <algorithm>
#include <cmath>

#include "xphost/base/pages.h"
#include "xphost/base/text.h"
#include "xphost/base/workers.h"

namespace xphost::dxf {

namespace {

// The standard colour table, 0..255 as RGB: the one table of the host, for
// the DXF mapping and for the pictures (tests/data/aci.txt holds it as
// ezdxf gives it).
constexpr uint32_t ACI_RGB[256] = {
0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0xFFFFFF,
0x808080, 0xC0C0C0, 0xFF0000, 0xFF7F7F, 0xA50000, 0xA55252, 0x7F0000, 0x7F3F3F,
0x4C0000, 0x4C2626, 0x260000, 0x261313, 0xFF3F00, 0xFF9F7F, 0xA52900, 0xA56752,
0x7F1F00, 0x7F4F3F, 0x4C1300, 0x4C2F26, 0x260900, 0x261713, 0xFF7F00, 0xFFBF7F,
0xA55200, 0xA57C52, 0x7F3F00, 0x7F5F3F, 0x4C2600, 0x4C3926, 0x261300, 0x261C13,
0xFFBF00, 0xFFDF7F, 0xA57C00, 0xA59152, 0x7F5F00, 0x7F6F3F, 0x4C3900, 0x4C4226,
0x261C00, 0x262113, 0xFFFF00, 0xFFFF7F, 0xA5A500, 0xA5A552, 0x7F7F00, 0x7F7F3F,
0x4C4C00, 0x4C4C26, 0x262600, 0x262613, 0xBFFF00, 0xDFFF7F, 0x7CA500, 0x91A552,
0x5F7F00, 0x6F7F3F, 0x394C00, 0x424C26, 0x1C2600, 0x212613, 0x7FFF00, 0xBFFF7F,
0x52A500, 0x7CA552, 0x3F7F00, 0x5F7F3F, 0x264C00, 0x394C26, 0x132600, 0x1C2613,
0x3FFF00, 0x9FFF7F, 0x29A500, 0x67A552, 0x1F7F00, 0x4F7F3F, 0x134C00, 0x2F4C26,
0x092600, 0x172613, 0x00FF00, 0x7FFF7F, 0x00A500, 0x52A552, 0x007F00, 0x3F7F3F,
0x004C00, 0x264C26, 0x002600, 0x132613, 0x00FF3F, 0x7FFF9F, 0x00A529, 0x52A567,
0x007F1F, 0x3F7F4F, 0x004C13, 0x264C2F, 0x002609, 0x135817, 0x00FF7F, 0x7FFFBF,
0x00A552, 0x52A57C, 0x007F3F, 0x3F7F5F, 0x004C26, 0x264C39, 0x002613, 0x13581C,
0x00FFBF, 0x7FFFDF, 0x00A57C, 0x52A591, 0x007F5F, 0x3F7F6F, 0x004C39, 0x264C42,
0x00261C, 0x135858, 0x00FFFF, 0x7FFFFF, 0x00A5A5, 0x52A5A5, 0x007F7F, 0x3F7F7F,
0x004C4C, 0x264C4C, 0x002626, 0x135858, 0x00BFFF, 0x7FDFFF, 0x007CA5, 0x5291A5,
0x005F7F, 0x3F6F7F, 0x00394C, 0x26427E, 0x001C26, 0x135858, 0x007FFF, 0x7FBFFF,
0x0052A5, 0x527CA5, 0x003F7F, 0x3F5F7F, 0x00264C, 0x26397E, 0x001326, 0x131C58,
0x003FFF, 0x7F9FFF, 0x0029A5, 0x5267A5, 0x001F7F, 0x3F4F7F, 0x00134C, 0x262F7E,
0x000926, 0x131758, 0x0000FF, 0x7F7FFF, 0x0000A5, 0x5252A5, 0x00007F, 0x3F3F7F,
0x00004C, 0x26267E, 0x000026, 0x131358, 0x3F00FF, 0x9F7FFF, 0x2900A5, 0x6752A5,
0x1F007F, 0x4F3F7F, 0x13004C, 0x2F267E, 0x090026, 0x171358, 0x7F00FF, 0xBF7FFF,
0x5200A5, 0x7C52A5, 0x3F007F, 0x5F3F7F, 0x26004C, 0x39267E, 0x130026, 0x1C1358,
0xBF00FF, 0xDF7FFF, 0x7C00A5, 0x9152A5, 0x5F007F, 0x6F3F7F, 0x39004C, 0x42264C,
0x1C0026, 0x581358, 0xFF00FF, 0xFF7FFF, 0xA500A5, 0xA552A5, 0x7F007F, 0x7F3F7F,
0x4C004C, 0x4C264C, 0x260026, 0x581358, 0xFF00BF, 0xFF7FDF, 0xA5007C, 0xA55291,
0x7F005F, 0x7F3F6F, 0x4C0039, 0x4C2642, 0x26001C, 0x581358, 0xFF007F, 0xFF7FBF,
0xA50052, 0xA5527C, 0x7F003F, 0x7F3F5F, 0x4C0026, 0x4C2639, 0x260013, 0x58131C,
0xFF003F, 0xFF7F9F, 0xA50029, 0xA55267, 0x7F001F, 0x7F3F4F, 0x4C0013, 0x4C262F,
0x260009, 0x581317, 0x000000, 0x656565, 0x666666, 0x999999, 0xCCCCCC, 0xFFFFFF
};

// `upper` is in capitals already.
bool sameType(std::string_view t, std::string_view upper) { return equalsNoCase(t, upper); }

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// \U+XXXX at `i` (any case of the U): the code point and the length.
bool unicodeEscape(const std::string& s, size_t i, uint32_t* cp) {
  // Seven characters must be left, backslash, U, plus and four digits, so the reads below stay
  // inside the string. The four hex digits are shifted in from the left: \U+00B0 gives 0xB0.
  if (i + 7 > s.size() || s[i] != '\\' || (s[i + 1] != 'U' && s[i + 1] != 'u') || s[i + 2] != '+') return false;
  uint32_t v = 0;
  for (size_t k = 3; k < 7; k++) {
    int h = hexDigit(s[i + k]);
    if (h < 0) return false;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  *cp = v;
  return true;
}

// %%c, %%d, %%p, %%%, %%nnn; %%u and %%o (underline, overline) dropped.
bool percentCode(const std::string& s, size_t* i, std::string& o) {
  // On false neither `*i` nor `o` has changed, so the caller can copy the percent sign as plain
  // text. On true `*i` stands just past the code.
  if (*i + 2 >= s.size() || s[*i] != '%' || s[*i + 1] != '%') return false;
  char ch = s[*i + 2];
  switch (ch) {
    case 'c': case 'C': appendUtf8(o, 0x2300); break;
    case 'd': case 'D': appendUtf8(o, 0xB0); break;
    case 'p': case 'P': appendUtf8(o, 0xB1); break;
    case '%': o += '%'; break;
    case 'u': case 'U': case 'o': case 'O': case 'k': case 'K': break;
    default:
      if (ch >= '0' && ch <= '9') {
        // At most three digits are read, from `*i + 2` up to `*i + 5`: %%065 appends code point
        // 65, "A", and %%1234 takes 123 and leaves the 4 as text. %%0 is consumed but appends
        // nothing.
        size_t k = *i + 2;
        uint32_t v = 0;
        while (k < s.size() && k < *i + 5 && s[k] >= '0' && s[k] <= '9') v = v * 10 + (s[k++] - '0');
        if (v > 0) appendUtf8(o, v);
        *i = k;
        return true;
      }
      return false;
  }
  *i += 3;
  return true;
}

}  // namespace

// Looks through the table for the smallest squared distance in RGB. The search starts at 1, so 0
// is never the answer, and black comes out as 250. On a tie the lower index stays: 0xFF0000 stands
// at 1 and at 10, and gives 1. Bits above the low 24 are ignored.
uint8_t nearestAci(uint32_t rgb) {
  int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  int best = 7;
  // Negative means no distance has been measured yet, so the first entry is taken whatever it is.
  long bestD = -1;
  for (int i = 1; i < 256; ++i) {
    int dr = r - int((ACI_RGB[i] >> 16) & 0xff), dg = g - int((ACI_RGB[i] >> 8) & 0xff),
        db = b - int(ACI_RGB[i] & 0xff);
    long d = long(dr) * dr + long(dg) * dg + long(db) * db;
    if (bestD < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return uint8_t(best);
}

// An index outside the table, negative or 256 and above, takes the colour of entry 7. Index 0 is
// inside and gives the table's black.
uint32_t aciRgb(int index) { return index >= 0 && index <= 255 ? ACI_RGB[index] : ACI_RGB[7]; }

// `g` may be NONE, as the slots of common() are for groups a record lacks; it is tested first so
// that the document is never asked for that group. A group that does not read as an integer gives
// the default too.
int64_t intOr(const Doc& d, uint32_t g, int64_t dflt) {
  int64_t v;
  return (g != NONE && d.integer(g, &v)) ? v : dflt;
}
double realOr(const Doc& d, uint32_t g, double dflt) {
  double v;
  return (g != NONE && d.real(g, &v)) ? v : dflt;
}
// Unlike realOr(), this also turns an infinite or NaN value into 0, so what it returns can go into
// arithmetic without spreading them.
double finiteOr0(const Doc& d, uint32_t g) {
  double v = 0;
  return g != NONE && d.real(g, &v) && std::isfinite(v) ? v : 0;
}

// One pass over the record that notes where its usual groups are, not their values: the slots hold
// group indexes to be read later with intOr(), finiteOr0() and the like. A slot left at NONE means
// the record has no such group.
Common common(const Doc& d, const Record& r) {
  Common c;
  bool inList = false;
  std::string_view type = d.type(r);
  const bool embeds = sameType(type, "MTEXT") || sameType(type, "ATTRIB") || sameType(type, "ATTDEF");
  // The first group with a code wins; a repeated one does not replace it.
  auto first = [](uint32_t* slot, uint32_t i) {
    if (*slot == NONE) *slot = i;
  };
  for (uint32_t i = r.groups.first + 1; i < r.groups.end; ++i) {
    int code = d.code(i);
    if (embeds && code == 101) return c;  // an embedded object's groups
    switch (code) {
      // Extended data runs from 1001 to the end of the record and uses codes of its own, so
      // nothing after it belongs to the entity's usual groups.
      case 1001: return c;
      // A 102 group either opens or closes a list set in braces, and the flag follows it. The
      // codes of this first switch are noted whether a list is open or not; those of the second
      // are not noted inside one.
      case 102: inList = d.opensList(i); continue;
      case 10: first(&c.x10, i); continue;
      case 20: first(&c.y20, i); continue;
      case 11: first(&c.x11, i); continue;
      case 21: first(&c.y21, i); continue;
      case 40: first(&c.r40, i); continue;
      case 50: first(&c.a50, i); continue;
      case 51: first(&c.a51, i); continue;
      case 1: first(&c.text, i); continue;
      default: break;
    }
    if (inList) continue;
    switch (code) {
      case 8: first(&c.layer, i); break;
      case 6: first(&c.ltype, i); break;
      case 62: first(&c.color, i); break;
      case 420: first(&c.trueColor, i); break;
      case 370: first(&c.lw, i); break;
      case 7: first(&c.style, i); break;
      case 41: first(&c.width, i); break;
      case 2: first(&c.name, i); break;
      case 3: first(&c.font, i); break;
      case 70: first(&c.flags, i); break;
      case 60: first(&c.invisible, i); break;
      case 67: first(&c.paper, i); break;
      case 210: first(&c.ex, i); break;
      case 220: first(&c.ey, i); break;
      case 230: first(&c.ez, i); break;
      default: break;
    }
  }
  return c;
}

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A vector with no usable length, zero, infinite or NaN, becomes the Z axis, which is also the DXF
// default for an extrusion direction.
Vec3 unit(Vec3 v) {
  double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0 && std::isfinite(l) ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{0, 0, 1};
}

// A missing z counts as 1 and missing x and y as 0, so a record without these groups gives (0, 0,
// 1). The result is not normalized here; ocs() does that.
Vec3 extrusion(const Doc& d, const Common& c) {
  return {finiteOr0(d, c.ex), finiteOr0(d, c.ey), c.ez == NONE ? 1.0 : finiteOr0(d, c.ez)};
}

// The DXF arbitrary axis rule as a plane matrix: a point (x, y) at height `z` goes to x * (m[0],
// m[1]) + y * (m[2], m[3]) + (m[4], m[5]). With n = (0, 0, -1) the axes come out as (-1, 0, 0) and
// (0, 1, 0), so (3, 4) lands on (-3, 4): the drawing mirrored.
void ocs(Vec3 n, double z, double m[6]) {
  n = unit(n);
  // The usual upright case gets the exact identity, free of rounding. The height adds no shift,
  // since it runs straight along the view. The test of n.z keeps the downward normal out of this
  // branch.
  if (std::fabs(n.x) < 1e-12 && std::fabs(n.y) < 1e-12 && n.z > 0) {
    const double id[6] = {1, 0, 0, 1, 0, 0};
    std::copy(id, id + 6, m);
    return;
  }
  // Close to the Z axis the cross product with Z would shrink to nothing and give no direction, so
  // Y is used there. The limit 1/64 is the standard's own; another one would turn entities whose
  // normal lies near it.
  Vec3 ax = std::fabs(n.x) < 1.0 / 64 && std::fabs(n.y) < 1.0 / 64 ? cross({0, 1, 0}, n) : cross({0, 0, 1}, n);
  ax = unit(ax);
  Vec3 ay = unit(cross(n, ax));
  const double v[6] = {ax.x, ax.y, ay.x, ay.y, z * n.x, z * n.y};
  std::copy(v, v + 6, m);
}

namespace {

// `finite` chooses what happens to an infinite or NaN value: 0 when set, passed on as read when
// not. A group that cannot be read gives 0 either way.
double num(const Doc& d, uint32_t g, bool finite) { return finite ? finiteOr0(d, g) : realOr(d, g, 0); }

}  // namespace

void lwpolyline(const Doc& d, const Record& r, bool finite, Polyline* out) {
  *out = Polyline{};
  std::vector<Vertex>& vs = out->vertices;
  double constant = 0;
  bool haveConstant = false;
  // The groups of the vertices are not nested: a 10 starts a new vertex, and the 20, 40, 41 and 42
  // that follow belong to the last one started.
  eachGroup(d, r.groups, [&](int code, uint32_t g) {
    switch (code) {
      case 10: vs.push_back({num(d, g, finite)}); break;
      // Without the test for an empty list, a value that comes before the first 10 would be
      // written to a vertex that does not exist.
      case 20: if (!vs.empty()) vs.back().y = num(d, g, finite); break;
      case 40: if (!vs.empty()) vs.back().w0 = num(d, g, finite); break;
      case 41: if (!vs.empty()) vs.back().w1 = num(d, g, finite); break;
      case 42: if (!vs.empty()) vs.back().bulge = num(d, g, finite); break;
      // Only noted here, and applied after the pass, so that it does not matter where the 43
      // stands among the vertices.
      case 43: constant = num(d, g, finite), haveConstant = true; break;
      case 38: out->elevation = num(d, g, finite); break;
      case 70: out->flags = static_cast<int>(intOr(d, g, 0)); break;
    }
  });
  // The constant width fills vertices whose two widths are both 0. With a constant of 0.5 a vertex
  // of 0/0 becomes 0.5/0.5, while one of 0/1 keeps its taper.
  if (haveConstant)
    for (Vertex& v : vs)
      if (v.w0 == 0 && v.w1 == 0) v.w0 = v.w1 = constant;
}

// `i` is the POLYLINE record in `list` and `span` the number of records that belong to it, itself
// included. Its own groups are read first, because the vertices start from its default widths.
void polyline(const Doc& d, const std::vector<Record>& list, uint32_t i, uint32_t span, bool finite, Polyline* out) {
  *out = Polyline{};
  double w0 = 0, w1 = 0;
  eachGroup(d, list[i].groups, [&](int code, uint32_t g) {
    switch (code) {
      case 70: out->flags = static_cast<int>(intOr(d, g, 0)); break;
      case 40: w0 = num(d, g, finite); break;
      case 41: w1 = num(d, g, finite); break;
      case 30: out->elevation = num(d, g, finite); break;
      case 71: out->m = static_cast<int>(intOr(d, g, 0)); break;
      case 72: out->n = static_cast<int>(intOr(d, g, 0)); break;
    }
  });
  // The second bound stops a span that reaches past the end of the list. Records in the span that
  // are not a VERTEX, such as the SEQEND, are passed over.
  for (uint32_t k = i + 1; k < i + span && k < list.size(); k++) {
    if (!sameType(d.type(list[k]), "VERTEX")) continue;
    Vertex v;
    // Set before the vertex's own groups are read, so a 40 or 41 there overrides the default, even
    // with 0.
    v.w0 = w0, v.w1 = w1;
    eachGroup(d, list[k].groups, [&](int code, uint32_t g) {
      switch (code) {
        case 10: v.x = num(d, g, finite); break;
        case 20: v.y = num(d, g, finite); break;
        case 40: v.w0 = num(d, g, finite); break;
        case 41: v.w1 = num(d, g, finite); break;
        case 42: v.bulge = num(d, g, finite); break;
        case 70: v.flags = static_cast<int>(intOr(d, g, 0)); break;
        // The codes 71 to 74 fill face[0] to face[3]; 73 goes to face[2].
        case 71: case 72: case 73: case 74: v.face[code - 71] = static_cast<int>(intOr(d, g, 0)); break;
      }
    });
    out->vertices.push_back(v);
  }
}

namespace {

// The groups of a HATCH in order, read with a cursor: the paths' layout
// reuses codes that mean other things elsewhere in the record.
struct HatchCursor {
  const Doc& d;
  bool finite;
  // Each group's code and its index in the document, in file order.
  std::vector<std::pair<int, uint32_t>> gs;
  // The position shared by these methods and by hatch(): whoever reads a group leaves it just past
  // that group, so the order of the calls is the order of the file.
  size_t k = 0;

  double real(uint32_t g) const { return num(d, g, finite); }
  int64_t integer(uint32_t g) const { return intOr(d, g, 0); }
  // The next group with `code` before the path ends.
  uint32_t next(int code) {
    // Groups with other codes are skipped for good. A 92 (the next path) or a 75 (the end of the
    // paths) stops the search and stays unread, so that hatch() finds it.
    while (k < gs.size() && gs[k].first != code) {
      if (gs[k].first == 92 || gs[k].first == 75) return NONE;
      k++;
    }
    return k < gs.size() ? gs[k++].second : NONE;
  }
  double numOf(int code) {
    uint32_t g = next(code);
    return g == NONE ? 0.0 : real(g);
  }
  size_t count(int code) {
    uint32_t g = next(code);
    int64_t v = g == NONE ? 0 : integer(g);
    // The clamp keeps a negative count from turning into a huge unsigned one, and bounds the loops
    // that run on it.
    return static_cast<size_t>(std::clamp<int64_t>(v, 0, 1000000));
  }
  // An edge's next group `code`: its groups follow in order; one missing
  // leaves the value as it is.
  bool take(int code, double* v) {
    // The position is put back when the value is missing, so the groups passed in the search can
    // still be taken. If an edge has no 20 but an 11, take(20) runs to the next 72, returns to
    // where it began, and take(11) then finds its group.
    size_t save = k;
    while (k < gs.size() && gs[k].first != code) {
      int c = gs[k].first;
      // These codes end the edge: 72 starts the next one, 92 the next path, 97 the path's source
      // objects, and 75 follows the paths.
      if (c == 72 || c == 92 || c == 97 || c == 75) {
        k = save;
        return false;
      }
      k++;
    }
    if (k >= gs.size()) {
      k = save;
      return false;
    }
    *v = real(gs[k++].second);
    return true;
  }

  // Edge types are 1 line, 2 circular arc, 3 ellipse arc and 4 spline. The calls to take() must
  // keep the file's order of groups, because the cursor moves only forward. For another type just
  // the number is stored, and the caller's search for the next 72 passes over its groups.
  HatchEdge edge(int type) {
    HatchEdge e;
    e.type = type;
    if (type == 1) {
      take(10, &e.a.x), take(20, &e.a.y), take(11, &e.b.x), take(21, &e.b.y);
    } else if (type == 2 || type == 3) {
      take(10, &e.a.x), take(20, &e.a.y);
      if (type == 3) take(11, &e.b.x), take(21, &e.b.y);
      // Group 40 is the radius of a circular arc, but the ratio of minor to major axis for an
      // ellipse, whose major axis end is in `b`.
      take(40, &e.r), take(50, &e.start), take(51, &e.end), take(73, &e.ccw);
    } else if (type == 4) {
      // The counts are doubles because take() writes doubles. A count that is missing stays 0, and
      // its list stays empty.
      double nk = 0, nc = 0;
      take(94, &e.degree);
      take(95, &nk);
      take(96, &nc);
      for (size_t j = 0; j < static_cast<size_t>(std::clamp(nk, 0.0, 100000.0)); j++) {
        double v;
        // A list shorter than its count ends here with the knots read so far. The control points
        // below do the same, and a point with no 20 is dropped.
        if (!take(40, &v)) break;
        e.knots.push_back(v);
      }
      for (size_t j = 0; j < static_cast<size_t>(std::clamp(nc, 0.0, 100000.0)); j++) {
        Point2 q;
        if (!take(10, &q.x) || !take(20, &q.y)) break;
        e.ctrl.push_back(q);
      }
    }
    return e;
  }
};

}  // namespace

void hatch(const Doc& d, const Record& r, bool finite, Hatch* out) {
  *out = Hatch{};
  // `gs` and `k` below are references into the cursor, so the loops here and the cursor's methods
  // move one and the same position.
  HatchCursor h{d, finite, {}};
  std::vector<std::pair<int, uint32_t>>& gs = h.gs;
  size_t& k = h.k;
  eachGroup(d, r.groups, [&](int code, uint32_t g) { gs.emplace_back(code, g); });
  // The head: up to the number of paths.
  for (; k < gs.size() && gs[k].first != 91; k++) {
    // In the head, 70 is the solid fill flag and 30 the elevation. Reading stops at 91, because
    // the paths and the pattern behind it give many codes another meaning.
    if (gs[k].first == 70) out->solid = h.integer(gs[k].second) & 1;
    if (gs[k].first == 30) out->elevation = h.real(gs[k].second);
  }
  // Steps over the 91 itself. Its count is not used: paths are found by their 92, up to 100000 of
  // them.
  if (k < gs.size()) k++;
  while (k < gs.size() && out->paths.size() < 100000) {
    while (k < gs.size() && gs[k].first != 92 && gs[k].first != 75) k++;
    if (k >= gs.size() || gs[k].first == 75) break;
    HatchPath path;
    path.flags = static_cast<int>(h.integer(gs[k].second));
    k++;
    // Bit 2 of the path's flags decides how the rest is read. In a polyline path 72 says whether
    // bulges follow; in a path of edges it is the type of an edge.
    if (path.flags & 2) {  // a polyline path
      bool bulges = false;
      if (k < gs.size() && gs[k].first == 72) bulges = h.integer(gs[k++].second) != 0;
      size_t n = h.count(93);
      for (size_t j = 0; j < n && k < gs.size(); j++) {
        Vertex v;
        v.x = h.numOf(10);
        v.y = h.numOf(20);
        // A 42 counts only directly after its vertex. Searching for it would run into the next
        // vertex when this one has no bulge.
        if (bulges && k < gs.size() && gs[k].first == 42) v.bulge = h.real(gs[k++].second);
        path.vertices.push_back(v);
      }
    } else {
      size_t edges = h.count(93);
      for (size_t j = 0; j < edges && k < gs.size(); j++) {
        uint32_t tg = h.next(72);
        // The path ended before its count of edges was reached; what was read is kept.
        if (tg == NONE) break;
        path.edges.push_back(h.edge(static_cast<int>(h.integer(tg))));
      }
    }
    out->paths.push_back(std::move(path));
  }
  // The pattern's lines, after the paths.
  bool taking = false;  // the groups belong to a line kept
  for (; k < gs.size(); k++) {
    auto [code, g] = gs[k];
    if (code == 53) {
      // A 53 starts a pattern line with its angle. Past 1000 lines `taking` turns false, so the
      // groups of a line not kept do not overwrite the last one that was.
      taking = out->lines.size() < 1000;
      if (taking) out->lines.push_back({h.real(g), {}, {}, {}});
    }
    if (!taking) continue;
    HatchLine& l = out->lines.back();
    if (code == 43) l.base.x = h.real(g);
    if (code == 44) l.base.y = h.real(g);
    if (code == 45) l.offset.x = h.real(g);
    if (code == 46) l.offset.y = h.real(g);
    if (code == 49 && l.dashes.size() < 1000) l.dashes.push_back(h.real(g));
  }
}

void text(const Doc& d, const Record& r, Text* out) {
  *out = Text{};
  std::string_view type = d.type(r);
  // The record types share most codes but not the vertical alignment: TEXT has it in 73,
  // attributes in 74.
  const bool isText = sameType(type, "TEXT"), attdef = sameType(type, "ATTDEF");
  bool embedded = false;  // from group 101 on: a multi-line attribute's embedded text
  eachGroup(d, r.groups, [&](int code, uint32_t g) {
    if (code == 101) embedded = true;
    // This leaves the callback for one group only. The pass goes on, and the flag makes it ignore
    // the groups that remain.
    if (embedded) return;
    switch (code) {
      case 10: out->p1.x = finiteOr0(d, g); break;
      case 20: out->p1.y = finiteOr0(d, g); break;
      // `second` records that an 11 was present, so a second point at 0 can be told from none.
      case 11: out->p2.x = finiteOr0(d, g), out->second = true; break;
      case 21: out->p2.y = finiteOr0(d, g); break;
      case 40: out->height = finiteOr0(d, g); break;
      case 50: out->rotation = finiteOr0(d, g); break;
      case 41: out->widthFactor = finiteOr0(d, g); break;
      case 72: out->halign = static_cast<int>(intOr(d, g, 0)); break;
      case 73: if (isText) out->valign = static_cast<int>(intOr(d, g, 0)); break;  // attributes: the field length
      case 74: if (!isText) out->valign = static_cast<int>(intOr(d, g, 0)); break;
      case 70: out->flags = static_cast<int>(intOr(d, g, 0)); break;
      case 71: out->generation = static_cast<int>(intOr(d, g, 0)); break;
      // For an ATTDEF group 1 is the default value and 2 the tag, and the tag is what becomes the
      // contents. The other types take theirs from 1.
      case 1: if (!attdef) out->contents = d.decodeName(d.trimmed(g)); break;
      case 2: if (attdef) out->contents = d.decodeName(d.trimmed(g)); break;
      case 7: out->style = d.decodeName(d.trimmed(g)); break;
    }
  });
}

void mtext(const Doc& d, const Record& r, MText* out) {
  *out = MText{};
  bool embedded = false;  // from group 101 on: an embedded object's groups, not the text's
  eachGroup(d, r.groups, [&](int code, uint32_t g) {
    if (code == 101) embedded = true;
    if (embedded) {
      // The same codes mean other things on either side of the 101: 71 is the attachment and 44
      // the line spacing before it, but the column type and column width after it.
      if (code == 71) out->columnType = static_cast<int>(intOr(d, g, 0));
      if (code == 44) out->columnWidth = finiteOr0(d, g);
      return;
    }
    switch (code) {
      case 10: out->at.x = finiteOr0(d, g); break;
      case 20: out->at.y = finiteOr0(d, g); break;
      case 40: out->height = finiteOr0(d, g); break;
      case 50: out->rotation = finiteOr0(d, g); break;
      case 71: out->attach = static_cast<int>(intOr(d, g, 0)); break;
      case 11: out->dir.x = finiteOr0(d, g), out->haveDir = true; break;
      case 21: out->dir.y = finiteOr0(d, g); break;
      case 41: out->width = finiteOr0(d, g); break;
      case 44: out->spacing = finiteOr0(d, g); break;
      case 7: out->style = d.decodeName(d.trimmed(g)); break;
      // A long text is split, its first pieces in 3 groups and the rest in a 1, so the pieces are
      // joined in file order.
      case 1: case 3: out->contents += d.decodeName(d.trimmed(g)); break;
    }
  });
}

namespace {

// A block's name (group 2 of its BLOCK record), or "".
std::string_view blockName(const Doc& d, const Block& b) {
  uint32_t g = d.findInRecord(b.begin, 2);
  return g == NONE ? std::string_view() : d.trimmed(g);
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

bool layoutBlock(const Doc& d, uint32_t b) {
  // The names with a star are matched by their start, because further layouts carry a number, as
  // in *Paper_Space0. The names with a dollar sign must match whole.
  std::string_view name = blockName(d, d.blocks()[b]);
  return startsNoCase(name, "*Model_Space") || startsNoCase(name, "*Paper_Space") ||
         equalsNoCase(name, "$MODEL_SPACE") || equalsNoCase(name, "$PAPER_SPACE");
}

// Says whether a block's own records are to be taken beside those of ENTITIES. Empty blocks are
// refused, then external references, then layouts whose entities ENTITIES already gives.
bool userBlock(const Doc& d, uint32_t b) {
  const Block& blk = d.blocks()[b];
  if (blk.entities.empty()) return false;
  std::string_view name = blockName(d, blk);
  int64_t flags = intOr(d, d.findInRecord(blk.begin, 70), 0);
  // Bit 4 marks an external reference and bit 16 a block that depends on one.
  if (flags & (4 | 16)) return false;
  const bool model = equalsNoCase(name, "*Model_Space") || equalsNoCase(name, "$MODEL_SPACE");
  const bool paper = equalsNoCase(name, "*Paper_Space") || equalsNoCase(name, "$PAPER_SPACE");
  if (model || paper) {
    // Taken only when ENTITIES holds none of that space.
    for (const Record& r : d.entities()) {
      // Followers go with the record before them and say nothing new about the space.
      if (Doc::isFollower(d.type(r))) continue;
      uint32_t g = d.findInRecord(r, 67);
      // A nonzero 67 puts an entity in paper space; a missing one means model space. One
      // comparison serves both blocks: a single entity of the block's own space in ENTITIES
      // refuses it.
      if ((g != NONE && intOr(d, g, 0) != 0) == paper) return false;
    }
    return true;
  }
  // Here the name has something after *Paper_Space: a layout that is not the active one, whose
  // entities are kept in its block and not in ENTITIES.
  if (startsNoCase(name, "*Paper_Space")) return true;
  // Anonymous blocks of dimensions and tables are left out: *D12 is refused, *U3 is taken.
  return !startsNoCase(name, "*D") && !startsNoCase(name, "*T");
}

// Numbers the records in one run: those of ENTITIES first, then those of the blocks taken, block
// after block. The document is held by pointer and must outlive this object.
Records::Records(const Doc& d, bool blocks) : d_(&d), top_(uint32_t(d.entities().size())) {
  const auto& bs = d.blocks();
  // Sized for the blocks even when `blocks` is false, so a lookup by block number finds NONE and
  // not the end of the vector.
  blockFirst_.assign(bs.size(), NONE);
  layout_.assign(bs.size(), false);
  if (!blocks) return;
  for (uint32_t b = 0; b < bs.size(); ++b) {
    if (!userBlock(d, b)) continue;
    layout_[b] = layoutBlock(d, b);
    // Must come before the block's records are appended, since the size at this moment is the
    // number its first record will get.
    blockFirst_[b] = size();
    for (uint32_t i = 0; i < bs[b].entities.size(); ++i) inBlocks_.emplace_back(b, i);
  }
}

std::vector<uint32_t> entityList(const Doc& d, const Records& recs) {
  // Each record's kind first, side by side: its type lies in memory the
  // reader has not touched since the scan.  Then the list from the kinds.
  enum Kind : uint8_t { OTHER, POLYLINE, INSERT, VERTEX, ATTRIB, SEQEND };
  const uint32_t n = recs.size();
  std::vector<uint8_t> kind(n);
  const uint32_t per = 8192;
  // The parts write separate ranges of `kind`, so they need no lock. The list itself depends on
  // the order of the records and is built afterwards in one thread.
  runParts((n + per - 1) / per, [&](size_t p) {
    for (uint32_t k = uint32_t(p) * per; k < std::min(n, uint32_t(p + 1) * per); ++k) {
      std::string_view t = d.type(recs[k]);
      kind[k] = t == "POLYLINE" ? POLYLINE
                : t == "INSERT" ? INSERT
                : t == "VERTEX" ? VERTEX
                : t == "ATTRIB" ? ATTRIB
                : t == "SEQEND" ? SEQEND
                                : OTHER;
    }
  });
  std::vector<uint32_t> list;
  list.reserve(n);
  for (uint32_t k = 0; k < n;) {
    // Doc::span(): a POLYLINE or INSERT with the VERTEX and ATTRIB records
    // after it and their SEQEND; a block's records end with it.
    uint32_t span = 1;
    if (kind[k] == POLYLINE || kind[k] == INSERT) {
      uint32_t i;
      // The number just past the list that holds record k. If k = 107 is at position 7 of a list
      // of 10, `end` is 110, so a span cannot run on into the next block's records.
      const uint32_t end = k + uint32_t(recs.list(k, &i).size() - i);
      uint32_t j = k + 1;
      while (j < end && (kind[j] == VERTEX || kind[j] == ATTRIB)) ++j;
      if (j < end && kind[j] == SEQEND) ++j;
      span = j - k;
    }
    // Relies on the order of the enum: OTHER, POLYLINE and INSERT stand before VERTEX. A new kind
    // must go on the right side of it.
    if (kind[k] < VERTEX) list.push_back(k);  // not a follower
    // The attributes of an insert are entities of their own and follow it in the list. INSERT,
    // ATTRIB, ATTRIB, SEQEND has a span of 4 and lists the first three.
    if (kind[k] == INSERT)
      for (uint32_t j = k + 1; j < k + span; ++j)
        if (kind[j] == ATTRIB) list.push_back(j);
    k += span;
  }
  return list;
}

std::vector<FontCode> mtextFonts(std::string_view s) {
  std::vector<FontCode> codes;
  const size_t n = s.size();
  int field = 0;  // inside a field code %<...>%, where \f is its format
  for (size_t i = 0; i + 1 < n;) {
    if (s[i] == '%' && s[i + 1] == '<') {
      ++field, i += 2;
      continue;
    }
    if (field > 0 && s[i] == '>' && s[i + 1] == '%') {
      --field, i += 2;
      continue;
    }
    if (s[i] != '\\' || field > 0) {
      ++i;
      continue;
    }
    const char c = s[i + 1];
    if (c != 'f' && c != 'F') {
      // Both characters are passed at once. Otherwise the second backslash of an escaped pair
      // followed by an "f" would look like the start of a font code.
      i += 2;  // another code, or an escaped backslash or brace
      continue;
    }
    FontCode fc;
    fc.begin = i;
    fc.file = c == 'F';
    size_t semi = s.find(';', i + 2);
    // The end is just past the semicolon, or the end of the text if there is none. For
    // \fArial|b0|i1; the name is "Arial" and the params are "|b0|i1", with the first bar kept.
    fc.end = semi == std::string_view::npos ? n : semi + 1;
    std::string_view body = s.substr(i + 2, (semi == std::string_view::npos ? n : semi) - (i + 2));
    size_t bar = body.find('|');
    fc.name = body.substr(0, bar);
    if (bar != std::string_view::npos) fc.params = body.substr(bar);
    codes.push_back(fc);
    i = fc.end;
  }
  return codes;
}

// Gives each entry of `list` a unique positive id, its handle where possible. An entity gets a new
// id if its handle is missing, unreadable, out of the range of int32_t, or already used earlier in
// the list.
std::vector<int32_t> entityIds(const Doc& d, const Records& ents, const std::vector<uint32_t>& list) {
  const size_t n = list.size();
  std::vector<int32_t> ids;
  reserveInLargePages(ids, n);
  // Filled with 0, which stands for "no id yet" until the end of the function.
  ids.resize(n);
  // The handles are read side by side: each one's group and value lie in
  // memory the reader has not touched since the scan.  Each part also
  // says whether its ids rise, every entity with one.
  const size_t per = 8192, parts = (n + per - 1) / per;
  // Bytes and not vector<bool>, whose packed bits would let parts running at the same time write
  // to the same byte.
  std::vector<uint8_t> rising(parts);
  runParts(parts, [&](size_t p) {
    const size_t from = p * per, to = std::min(n, (p + 1) * per);
    bool up = true;
    for (size_t k = from; k < to; ++k) {
      const Record& r = ents[list[k]];
      uint64_t h;
      if (r.handle != NONE && d.handle(r.handle, &h) && h >= 1 && h <= 0x7fffffff) ids[k] = int32_t(h);
      // Compares within the part only, as the id before `from` belongs to another part that may
      // not have written it yet.
      up = up && ids[k] != 0 && (k == from || ids[k - 1] < ids[k]);
    }
    rising[p] = up;
  });
  // Files give their entities in the order of their handles, mostly: then
  // every handle is the id.
  bool up = true;
  // Now that the parts are done, the joints between them are checked. Ids that rise strictly all
  // the way are also unique, so nothing is left to repair.
  for (size_t p = 0; p < parts && up; ++p) up = rising[p] && (p == 0 || ids[p * per - 1] < ids[p * per]);
  if (up) return ids;
  std::vector<std::pair<int32_t, uint32_t>> byId;
  byId.reserve(n);
  for (size_t k = 0; k < n; ++k)
    if (ids[k] != 0) byId.emplace_back(ids[k], uint32_t(k));
  // Pairs sort by id and then by place in the list, so among equal handles the first entity keeps
  // it and the loop below clears the later ones.
  if (!std::is_sorted(byId.begin(), byId.end())) std::sort(byId.begin(), byId.end());
  int32_t top = 0;
  for (size_t k = 0; k < byId.size(); ++k) {
    if (k > 0 && byId[k - 1].first == byId[k].first) ids[byId[k].second] = 0;
    top = std::max(top, byId[k].first);
  }
  // The ids taken, ascending, for the free ones between them.
  std::vector<int32_t> taken;
  size_t at = 0;     // in `taken`
  int64_t free = 0;  // the last free id given from below
  for (size_t k = 0; k < n; ++k) {
    if (ids[k] != 0) continue;
    if (top < 0x7fffffff) {
      // New ids go above the highest handle: 5, 5 and none become 5, 6 and 7.
      ids[k] = ++top;
      continue;
    }
    // Reached once the highest id is 0x7fffffff, with nothing left above. The ids in use are
    // gathered a single time; those given from below need not be added, because `free` only rises.
    if (taken.empty()) {
      for (int32_t id : ids)
        if (id != 0) taken.push_back(id);
      std::sort(taken.begin(), taken.end());
    }
    // With 1, 2, 4 and 0x7fffffff taken, the first call steps past 1 and 2 and gives 3, the next
    // steps past 4 and gives 5.
    ++free;
    while (at < taken.size() && taken[at] < free) ++at;
    while (at < taken.size() && taken[at] == free) ++free, ++at;
    ids[k] = int32_t(free);  // a file has fewer than 2^30 entities: one is left
  }
  return ids;
}

std::vector<int32_t> recordIds(const Doc& d, const Records& recs) {
  std::vector<uint32_t> list = entityList(d, recs);
  std::vector<int32_t> byEntity = entityIds(d, recs, list), ids(recs.size(), 0);
  // Turned from the order of the list to the numbers of the records. Records not in the list, such
  // as VERTEX and SEQEND, keep 0.
  for (size_t k = 0; k < list.size(); ++k) ids[list[k]] = byEntity[k];
  return ids;
}

std::string plainText(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    if (unicodeEscape(s, i, &cp)) {
      appendUtf8(o, cp);
      i += 7;
    } else if (!percentCode(s, &i, o)) {
      o += s[i++];
    }
  }
  return o;
}

std::string plainMText(const std::string& s) {
  std::string o;
  size_t i = 0, n = s.size();
  // Leaves `i` past the end character, or at the end of the text if there is none, so an unclosed
  // code swallows the rest.
  auto skipTo = [&](char end) {
    while (i < n && s[i] != end) i++;
    if (i < n) i++;
  };
  while (i < n) {
    char ch = s[i];
    uint32_t cp;
    // Must come before the backslash codes below, where the U would fall to the default and leave
    // "U+00B0" in the text.
    if (unicodeEscape(s, i, &cp)) {
      appendUtf8(o, cp);
      i += 7;
      continue;
    }
    // Bare braces only group formatting. Escaped ones do not get here, as the switch below takes
    // them together with their backslash.
    if (ch == '{' || ch == '}') {
      i++;
      continue;
    }
    if (ch == '^' && i + 1 < n) {  // caret codes: ^I tab, ^J line break, ^M
      char c2 = s[i + 1];
      // The zero byte stands for "no character" and is removed again on the next line; ^M and
      // unknown codes vanish that way. A caret followed by a space is a plain caret.
      o += c2 == 'J' ? '\n' : c2 == 'I' ? ' ' : c2 == ' ' ? '^' : '\0';
      if (o.back() == '\0') o.pop_back();
      i += 2;
      continue;
    }
    if (percentCode(s, &i, o)) continue;
    if (ch != '\\' || i + 1 >= n) {
      o += ch;
      i++;
      continue;
    }
    char c = s[i + 1];
    i += 2;
    switch (c) {
      case 'P': case 'N': case 'X': o += '\n'; break;
      case '~': o += ' '; break;
      case '\\': case '{': case '}': o += c; break;
      // These codes carry a value up to a semicolon, which is dropped with them: \H2.5;Text gives
      // "Text". Case matters, since \P is a line break and \p holds paragraph settings.
      case 'A': case 'C': case 'c': case 'f': case 'F': case 'H': case 'h': case 'Q': case 'q':
      case 'T': case 't': case 'W': case 'w': case 'p': case 'M': case 'm':
        skipTo(';');
        break;
      case 'S': {  // stacked: a^b, a/b, a#b
        size_t a = i;
        skipTo(';');
        // Cuts the closing semicolon off, if there was one. Both \S1^2; and \S1#2; give "1/2".
        std::string part = s.substr(a, i - a - (i <= n && i > a && s[i - 1] == ';' ? 1 : 0));
        for (char& p : part)
          if (p == '^' || p == '#') p = '/';
        o += part;
        break;
      }
      case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': break;
      // An unknown code loses its backslash and keeps its letter.
      default: o += c; break;
    }
  }
  return o;
}

}  // namespace xphost::dxf
