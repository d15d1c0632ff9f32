// The DXF reader: any bytes are refused with a message and a position in
// the file, or load and write back byte for byte; and a loaded file with a
// few edits of each kind writes a file that loads again.  Scanned in small
// parts side by side (one input in four), the bytes give the same groups
// or the same refusal.
// Every file that loads is drawn: its scene within its limit of work, and
// an SVG of only valid UTF-8 whose numbers are all numbers.
//
// One loaded ASCII file in four is also turned into a binary DXF (one-byte
// or two-byte group codes) holding the same groups, which must load with
// those groups and pass the same checks.  And each file the host's reader
// takes is given to the plug-in: one command (chosen by the bytes) runs on
// it, its changes are written into the file, and what is written must load
// again.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "tests/model.h"
#include "xphost/base/workers.h"
#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/dxf/mapping/dxf_format.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/formats/drawing_file.h"
#include "xphost/runtime/host.h"
#include "xphost/render/dxf_scene.h"
#include "xphost/render/svg.h"

using xphost::dxf::Doc;
using xphost::dxf::Error;
using xphost::dxf::NONE;
using xphost::dxf::ValueType;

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
    points += p.strokes.size();
  }
  if (points > opt.maxWork) fail("a scene past its limit of work", std::to_string(points));
  xphost::render::SvgOptions so;
  so.notes = notes;
  checkSvg(xphost::render::writeSvg(s, so));
  so.changes = true;
  checkSvg(xphost::render::writeSvg(s, so));
}

// The groups of an ASCII document as a binary DXF file, or "" when a group
// has no binary form (a chunk of more than 255 bytes or not hexadecimal, a
// number that does not parse, a negative code among one-byte codes).
static std::string binaryOf(const Doc& d, bool oneByteCodes) {
  std::string out(xphost::dxf::BINARY_SENTINEL);
  auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  for (uint32_t g = 0; g < d.groupCount(); ++g) {
    const int code = d.code(g);
    if (!oneByteCodes) {
      int16_t c = static_cast<int16_t>(code);
      put(&c, 2);
    } else if (code < 0) {
      return "";
    } else if (code < 255) {
      out.push_back(static_cast<char>(code));
    } else {
      uint16_t c = static_cast<uint16_t>(code);
      out.push_back('\xff');
      put(&c, 2);
    }
    int64_t i = 0;
    double r = 0;
    switch (xphost::dxf::valueType(code)) {
      case ValueType::String:
        // Trimmed: an ASCII reader sees "LAYER " as LAYER, a binary one
        // would not.
        out.append(d.trimmed(g));
        out.push_back('\0');
        break;
      case ValueType::Int16:
      case ValueType::Int32:
      case ValueType::Int64:
      case ValueType::Bool: {
        if (!d.integer(g, &i)) return "";
        const ValueType t = xphost::dxf::valueType(code);
        int16_t i16 = static_cast<int16_t>(i);
        int32_t i32 = static_cast<int32_t>(i);
        if (t == ValueType::Int16) put(&i16, 2);
        else if (t == ValueType::Int32) put(&i32, 4);
        else if (t == ValueType::Int64) put(&i, 8);
        else out.push_back(static_cast<char>(i != 0));
        break;
      }
      case ValueType::Real:
        if (!d.real(g, &r)) return "";
        put(&r, 8);
        break;
      case ValueType::Binary: {
        std::string_view h = d.trimmed(g);
        if (h.size() % 2 || h.size() > 2 * 255 || h.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos)
          return "";
        out.push_back(static_cast<char>(h.size() / 2));
        for (size_t k = 0; k < h.size(); k += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(k, 2)), nullptr, 16)));
        break;
      }
    }
  }
  return out;
}

// The binary document holds the ASCII one's groups: the same codes, the
// same strings (trimmed) and numbers (an integer as its type holds it).
static void sameGroups(const Doc& ascii, const Doc& bin) {
  if (bin.groupCount() != ascii.groupCount())
    fail("a binary file with other groups", std::to_string(bin.groupCount()) + " for " + std::to_string(ascii.groupCount()));
  for (uint32_t g = 0; g < ascii.groupCount(); ++g) {
    const int code = ascii.code(g);
    if (bin.code(g) != code) fail("a binary file with another group code", std::to_string(g));
    int64_t a = 0, b = 0;
    double x = 0, y = 0;
    bool same = true;
    switch (xphost::dxf::valueType(code)) {
      case ValueType::String: same = bin.value(g) == ascii.trimmed(g); break;
      case ValueType::Int16: same = bin.integer(g, &b) && ascii.integer(g, &a) && b == int16_t(a); break;
      case ValueType::Int32: same = bin.integer(g, &b) && ascii.integer(g, &a) && b == int32_t(a); break;
      case ValueType::Int64: same = bin.integer(g, &b) && ascii.integer(g, &a) && b == a; break;
      case ValueType::Bool: same = bin.integer(g, &b) && ascii.integer(g, &a) && b == (a != 0); break;
      case ValueType::Real:
        same = bin.real(g, &y) && ascii.real(g, &x) && std::memcmp(&x, &y, sizeof x) == 0;
        break;
      case ValueType::Binary: {
        std::string h(ascii.trimmed(g));
        for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        same = bin.text(g) == h;
        break;
      }
    }
    if (!same) fail("a binary file with another value", std::to_string(g) + " (group " + std::to_string(code) + ")");
  }
}

// A loaded document: written back byte for byte, drawn, and with edits of
// each kind written to a file that loads again.
static void checkLoaded(Doc& d, const std::string& bytes) {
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
  Error e;
  if (!o.load(out, &e)) fail("an edited file does not load again", Doc::describe("output", e));
  if (o.toString() != out) fail("an edited file is written back changed", "");
}

// A byte of the input's hash, for the choices the bytes make.
static uint32_t hashOf(const std::string& bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

// One command of the plug-in on the drawing the host reads from the file,
// its changes written into the file, and the written file read again.
static void commandWritten(const std::string& bytes, uint32_t h) {
  static xphost::Host* host = [] {
    auto* hp = new xphost::Host();
    std::string err;
    if (!hp->load(DORNA_FUZZ_PLUGIN, &err)) fail("load", err);
    return hp;
  }();
  xphost::DrawingData data;
  xphost::DrawingFile file;
  std::string err;
  if (!xphost::readDxf(bytes, "in.dxf", &data, &file.dxf, &err)) return;  // a file the mapping refuses
  file.format = xphost::FileFormat::Dxf;
  const int32_t firstId = data.entities.empty() ? 0 : data.entities[0].id;
  host->drawing().assign(std::move(data));

  const std::string& cmd = model::commandNames()[h % model::commandNames().size()];
  std::string script = cmd + "\n";
  for (const model::Request& r : model::requestsOf(cmd)) {
    switch (r.subKind) {
      case 1: case 9: script += "2.5\n"; break;
      case 2: script += "FUZZ\n"; break;
      case 3: script += "all\n"; break;
      case 4: script += firstId ? std::to_string(firstId) + "\n" : "none\n"; break;
      case 15: script += "257\n"; break;
      default: script += "1\n";
    }
  }
  if (model::asksColourDialog(cmd)) script += "5\n";
  // The host stays from one input to the next: what it keeps of the
  // last command is cleared, or its transcript grows with every input.
  host->clearTrace();
  host->calls.clear();
  host->clearTranscript();
  if (!host->runScript(script, &err) && fuzz::protocolError(err)) fail("protocol error", err);

  std::string out;
  std::vector<xphost::DxfWarning> warnings;
  if (!xphost::writeDrawingFile(host->drawing(), &file, xphost::FileFormat::Dxf,
                                [&](std::string_view s) { out.append(s); }, &warnings, &err)) {
    if (err.empty()) fail("a drawing not written, without a message", cmd);
    return;
  }
  xphost::DrawingData again;
  xphost::DxfStatePtr state;
  if (!xphost::readDxf(out, "out.dxf", &again, &state, &err)) fail("a file written after a command does not load", cmd + ": " + err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const uint32_t h = hashOf(bytes);
  xphost::setWorkerThreads(1);
  Doc d;
  Error e;
  const bool loaded = d.load(bytes, &e);
  // One input in four (by the hash) is scanned in parts as well: the two
  // threads started for each of its passes took half of the time of an
  // input, far more than the parts of a file of a few KiB.
  if ((h >> 4) % 4 == 0) {
    xphost::setWorkerThreads(3);
    xphost::dxf::setScanPartBytes(16);
    Doc p;
    Error pe;
    const bool ok = p.load(bytes, &pe);
    xphost::dxf::setScanPartBytes(size_t(1) << 30);
    xphost::setWorkerThreads(1);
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
  // Once the index of the entities' groups is given back, the groups read
  // again from the file are those of the scan, and the file writes back.
  {
    Doc r;
    Error re;
    if (!r.load(bytes, &re)) fail("a file loads once only", Doc::describe("again", re));
    r.dropEntityGroups();
    for (uint32_t g = 0; g < d.groupCount(); ++g)
      if (r.code(g) != d.code(g) || r.value(g).data() != d.value(g).data() || r.value(g).size() != d.value(g).size() ||
          r.opensList(g) != d.opensList(g) || r.position(g) != d.position(g))
        fail("a group read again differs from the scan's", std::to_string(g));
    for (const xphost::dxf::Record& rec : d.entities())
      if (r.type(rec) != d.type(rec)) fail("an entity's type read again differs", std::to_string(rec.groups.first));
    if (r.toString() != bytes) fail("a file with its entities' groups read again is written back changed", "");
  }
  commandWritten(bytes, h >> 8);
  if (d.format() == xphost::dxf::Format::Ascii && h % 4 == 0) {
    const std::string bin = binaryOf(d, h & 4);
    Doc b;
    Error be;
    // A binary file starts with a group 0 or 999; an ASCII one may not.
    if (!bin.empty() && d.groupCount() && (d.code(0) == 0 || d.code(0) == 999)) {
      if (!b.load(bin, &be)) fail("the file as binary DXF does not load", Doc::describe("binary", be));
      sameGroups(d, b);
      checkLoaded(b, bin);
    }
  }
  checkLoaded(d, bytes);
  return 0;
}
