#include "xphost/formats/drawing_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <new>
#include <set>

#include "xphost/base/files.h"
#include "xphost/base/format.h"
#include "xphost/base/text.h"
#include "xphost/json/json_read.h"
#include "xphost/json/json_write.h"

namespace xphost {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A file that cannot be read or parsed: "PATH:LINE: message", line 1 when
// the fault has no line.
std::string located(const std::string& path, ErrorAt e) {
  e.path = path;
  if (e.line <= 0) e.line = 1;
  return errorText(e);
}

}  // namespace

namespace {

bool load(const std::string& path, Drawing& d, DrawingFile* file, std::string* err,
          std::vector<DxfWarning>* recovered, bool blocks) {
  // The file is read whole into memory (not mapped: a mapped file that
  // another program shortens would end the run by a signal).  A file that
  // cannot be read has no line to name.
  std::string bytes;
  ErrorAt e;
  if (!readFile(path, &bytes, &e)) {
    *err = errorText(e);
    return false;
  }
  DrawingData data;
  if (isDxf(bytes)) {
    DxfStatePtr state;
    if (!readDxf(std::move(bytes), path, &data, &state, err, recovered, blocks)) return false;
    d.assign(std::move(data));
    file->format = FileFormat::Dxf;
    file->dxf = std::move(state);
    return true;
  }
  bool readAgain = false;
  bool read = readJsonDrawingGivingBack(bytes, &data, &e, &readAgain);
  if (readAgain) {
    // A fault, met once part of the text was given back: the text again
    // for its message.
    data = DrawingData();
    if (!readFile(path, &bytes, &e)) {
      *err = errorText(e);
      return false;
    }
    read = readJsonDrawing(bytes, &data, &e);
  }
  std::string().swap(bytes);  // the text is not needed beside the drawing
  if (!read) {
    *err = located(path, e);
    return false;
  }
  d.assign(std::move(data));
  file->format = FileFormat::Json;
  file->dxf.reset();
  return true;
}

}  // namespace

bool loadDrawingFile(const std::string& path, Drawing& d, DrawingFile* file, std::string* err,
                     std::vector<DxfWarning>* recovered, bool blocks) {
  try {
    return load(path, d, file, err, recovered, blocks);
  } catch (const std::bad_alloc&) {
    // What was made of the file is gone with the stack; the drawing is
    // empty rather than half loaded.
    d.assign(Drawing::empty());
    file->format = FileFormat::Json;
    file->dxf.reset();
    *err = outOfMemory(path, "reading the drawing");
    return false;
  }
}

FileFormat outputFormat(const std::string& path, FileFormat input) {
  std::string p = asciiLower(path);
  if (endsWith(p, ".dxf")) return FileFormat::Dxf;
  if (endsWith(p, ".json")) return FileFormat::Json;
  return input;
}

bool writeDrawingFile(const Drawing& d, DrawingFile* file, FileFormat format,
                      const std::function<void(std::string_view)>& sink, std::vector<DxfWarning>* warnings,
                      std::string* err, const std::function<void(std::string_view)>& kept) {
  if (format == FileFormat::Json) return writeJsonDrawing(d, sink, err);
  if (!file->dxf) {
    *err = "a DXF file is written only over the DXF file the drawing was read from";
    return false;
  }
  // What the session did, as the writer wants it: the records now of the
  // ids it changed, those of them no longer live as erased, and the ids it
  // added.  One pass over the drawing rather than a lookup per id.
  const ChangeSet& cs = d.sessionChanges();
  DxfChanges ch;
  if (!cs.changed.empty() || !cs.erased.empty() || !cs.added.empty()) {
    // Which ids to look at: a bit for each id from the lowest to the
    // highest of them (a set when they lie too far apart).
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const std::set<int32_t>* s : {&cs.changed, &cs.erased, &cs.added})
      if (!s->empty()) {
        lo = std::min(lo, *s->begin());
        hi = std::max(hi, *s->rbegin());
      }
    const bool dense = int64_t(hi) - lo < (int64_t(1) << 26);
    std::vector<bool> bits(dense ? size_t(int64_t(hi) - lo + 1) : 0);
    if (dense)
      for (const std::set<int32_t>* s : {&cs.changed, &cs.erased, &cs.added})
        for (int32_t id : *s) bits[size_t(int64_t(id) - lo)] = true;
    std::set<int32_t> live;
    d.forEachEntity([&](EntityRef e) {
      if (e.id < lo || e.id > hi || (dense && !bits[size_t(int64_t(e.id) - lo)])) return;
      if (cs.changed.count(e.id) || cs.erased.count(e.id)) {  // erased, then back by UNDO: compared too
        ch.changed.push_back({e.id, e.bytes.data(), e.bytes.size()});
        live.insert(e.id);
      } else if (cs.added.count(e.id)) {
        ch.added.push_back(e.id);
      }
    });
    for (int32_t id : cs.changed)
      if (!live.count(id)) ch.erased.push_back(id);
    for (int32_t id : cs.erased)
      if (!live.count(id)) ch.erased.push_back(id);
  }
  std::span<const uint8_t> h = d.headerBytes(), b = d.blockBytes();
  ch.header = h.data();
  ch.block = b.data();
  ch.blockCap = uint32_t(b.size());
  using Sink = const std::function<void(std::string_view)>;
  Sink* sinks[2] = {&sink, &kept};
  writeDxf(
      *file->dxf, ch, [](void* o, std::string_view s) { (*static_cast<Sink**>(o)[0])(s); }, sinks, warnings,
      kept ? +[](void* o, std::string_view s) { (*static_cast<Sink**>(o)[1])(s); } : nullptr);
  return true;
}

bool saveDrawingFile(const std::string& path, const Drawing& d, DrawingFile* file,
                     std::vector<DxfWarning>* warnings, std::string* err, bool inPlace) {
  try {
    OutFile out;
    if (!out.open(path, err, inPlace)) return false;
    if (!writeDrawingFile(d, file, outputFormat(path, file->format), [&](std::string_view s) { out.write(s); },
                          warnings, err, [&](std::string_view s) { out.writeKept(s); })) {
      *err = path + ": " + *err;
      return false;
    }
    return out.commit(err);
  } catch (const std::bad_alloc&) {
    *err = outOfMemory(path, "writing the drawing");  // the temporary file is removed with `out`
    return false;
  }
}

std::string layerNameProblem(const DrawingFile& file, const std::string& name) {
  return file.dxf ? dxfNameProblem(*file.dxf, name) : std::string();
}

}  // namespace xphost
