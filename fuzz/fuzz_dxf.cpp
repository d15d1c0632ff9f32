// The DXF reader: any bytes are refused with a message and a position in
// the file, or load and write back byte for byte; and a loaded file with a
// few edits of each kind writes a file that loads again.  Scanned in small
// parts side by side, the bytes give the same groups or the same refusal.
// Every file that loads is drawn: its scene within its limit of work, and
// an SVG of only valid UTF-8 whose numbers are all numbers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/base/workers.h"
#include "xphost/render/dxf_scene.h"
#include "xphost/render/svg.h"

using xphost::dxf::Doc;
using xphost::dxf::Error;
using xphost::dxf::NONE;

static void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Whether the SVG is UTF-8 with nothing but digits, signs and points in
// its numbers: no "nan", "inf" or stray bytes.
static void checkSvg(const std::string& svg) {
  for (size_t i = 0; i < svg.size();) {
    unsigned char c = static_cast<unsigned char>(svg[i]);
    int len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > svg.size()) fail("a picture that is not UTF-8", std::to_string(i));
    for (int k = 1; k < len; k++)
      if ((static_cast<unsigned char>(svg[i + k]) & 0xC0) != 0x80) fail("a picture that is not UTF-8", std::to_string(i));
    i += len;
  }
  for (const char* bad : {"nan", "inf", "e+", "e-"})
    for (const char* attr : {" d=\"", " cx=\"", " r=\"", " stroke-width=\""})
      for (size_t a = svg.find(attr); a != std::string::npos; a = svg.find(attr, a + 1)) {
        size_t v = a + std::strlen(attr), e = svg.find('"', v);
        if (svg.substr(v, e - v).find(bad) != std::string::npos) fail("a number in a picture that is not one", svg.substr(a, e - a));
      }
}

static void picture(const Doc& d) {
  std::vector<std::string> notes;
  xphost::render::DxfSceneOptions opt;
  xphost::dxf::Records recs(d, true);
  opt.ids = xphost::dxf::recordIds(d, recs);
  opt.blockFirst = recs.blockFirst();
  opt.maxWork = 20000;
  xphost::render::Scene s = xphost::render::sceneOfDxf(d, opt, &notes);
  size_t points = 0;
  for (const auto& p : s.items) {
    points += 8 + p.points.size() + 8 * p.text.size();
    for (const auto& l : p.loops) points += l.size();
  }
  if (points > opt.maxWork) fail("a scene past its limit of work", std::to_string(points));
  xphost::render::SvgOptions so;
  so.notes = notes;
  checkSvg(xphost::render::writeSvg(s, so));
  so.changes = true;
  checkSvg(xphost::render::writeSvg(s, so));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Doc d;
  Error e;
  const bool loaded = d.load(bytes, &e);
  {
    xphost::setWorkerThreads(3);
    xphost::dxf::setScanPartBytes(16);
    Doc p;
    Error pe;
    const bool ok = p.load(bytes, &pe);
    xphost::dxf::setScanPartBytes(size_t(1) << 30);
    if (ok != loaded || pe.pos != e.pos || pe.message != e.message)
      fail("a scan in parts differs from one scan", Doc::describe("parts", pe) + " / " + Doc::describe("one", e));
    for (uint32_t g = 0; ok && g < d.groupCount(); ++g)
      if (p.code(g) != d.code(g) || p.value(g).data() != d.value(g).data() || p.value(g).size() != d.value(g).size())
        fail("a scan in parts gives other groups", std::to_string(g));
  }
  if (!loaded) {
    if (e.message.empty()) fail("a refusal without a message", "");
    // A line number is at most one past the last line; an offset at most the size.
    if (e.pos > size + 1) fail("a refusal outside the file", Doc::describe("input", e));
    // What --recover mends loads, and writes back as mended; what it does
    // not mend is refused for a fault recovery does not claim to mend.
    if (e.recoverable) {
      Doc r;
      Error re;
      std::string repaired;
      std::vector<Error> repairs;
      if (xphost::dxf::loadRecovering(&r, bytes, &repaired, &repairs, &re)) {
        if (repairs.empty()) fail("a recovery without a repair", "");
        if (r.toString() != repaired) fail("a mended file is written back changed", "");
      } else if (re.recoverable || re.message.empty()) {
        fail("a mended file is refused as recoverable", Doc::describe("mended", re));
      }
    }
    return 0;
  }
  if (d.toString() != bytes) fail("a file without edits is written back changed", "");
  picture(d);

  // Edits of each kind: a group inserted and a value replaced in the first
  // entity, the last top-level entity removed, a layer added.
  if (!d.entities().empty()) {
    const auto first = d.entities()[0];
    uint32_t at = d.placeFor(first, "AcDbEntity", {8, 6});
    if (at != NONE) d.insertBefore(at, 62, "     1");
    uint32_t layer = d.findInRecord(first, 8);
    if (layer != NONE) d.setValue(layer, "FUZZ");
    uint32_t last = static_cast<uint32_t>(d.entities().size() - 1);
    while (last > 0 && Doc::isFollower(d.type(d.entities()[last]))) --last;
    d.removeEntity(last);
  }
  if (const auto* t = d.table("LAYER"); t && !t->entries.empty()) {
    auto rec = d.copyOf(t->entries[0]);
    for (auto& g : rec) {
      if (g.code == 5 || g.code == 105 || g.code == 330) g.value.clear();
      if (g.code == 2) g.value = "FUZZ";
    }
    d.addTableEntry(*t, rec);
  }
  const std::string out = d.toString();
  Doc o;
  if (!o.load(out, &e)) fail("an edited file does not load again", Doc::describe("output", e));
  if (o.toString() != out) fail("an edited file is written back changed", "");
  return 0;
}
