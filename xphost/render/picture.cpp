// Pictures of drawing files and of what a session changed.
#include "xphost/render/picture.h"

#include <filesystem>
#include <map>

#include "xphost/dxf/entities/dxf_entities.h"
#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/base/files.h"
#include "xphost/base/format.h"
#include "xphost/json/json_read.h"
#include "xphost/model/records.h"
#include "xphost/render/dxf_scene.h"
#include "xphost/render/model_scene.h"

namespace xphost::render {

namespace {

// A DXF file's scene keyed by the ids the DXF reader gives its entities;
// false with "PATH:POS: message".
bool dxfScene(const std::string& path, const std::string& bytes, Scene* s, std::string* err,
              std::vector<std::string>* notes, bool recover) {
  dxf::Doc doc;
  dxf::Error e;
  std::string repaired;
  std::vector<dxf::Error> repairs;
  if (!dxf::loadRecovering(&doc, bytes, recover ? &repaired : nullptr, &repairs, &e)) {
    *err = dxf::Doc::describe(path, e);
    return false;
  }
  // Loading succeeded, but the repairs it needed are still reported. The pointer is used
  // unchecked, so callers must pass a list.
  for (const dxf::Error& r : repairs) notes->push_back(dxf::Doc::describe(path, r));
  DxfSceneOptions opt;
  // The ids and the first record of each block must come from the same Records, since one indexes
  // into the other.
  dxf::Records recs(doc, true);
  opt.ids = dxf::recordIds(doc, recs);
  opt.blockFirst = recs.blockFirst();
  *s = sceneOfDxf(doc, opt, notes);
  return true;
}

std::string key(int32_t id) { return "#" + std::to_string(id); }

// Each entity's type name by its key.
void addTypes(const Drawing& d, std::map<std::string, std::string>* types) {
  d.forEachEntity([&](const EntityRef& e) {
    (*types)[key(e.id)] = typeName(decodeFields(e.bytes.data(), e.bytes.size()).type);
  });
}

}  // namespace

// The format is told from the content, not from the file name. Any failure to read or parse
// returns before the output is written.
bool renderFile(const std::string& in, const std::string& out, const SvgOptions& opt, std::string* err,
                std::vector<std::string>* notes, bool recover) {
  std::string bytes;
  if (!readFile(in, &bytes, err)) return false;
  Scene s;
  SvgOptions o = opt;
  if (isDxf(bytes)) {
    if (!dxfScene(in, bytes, &s, err, &o.notes, recover)) return false;
  } else {
    DrawingData data;
    ErrorAt e;
    if (!readJsonDrawing(bytes, &data, &e)) {
      e.path = in;
      *err = errorText(e);
      return false;
    }
    Drawing d;
    d.assign(std::move(data));
    s = sceneOfDrawing(d);
  }
  if (o.title.empty()) o.title = in;
  // Replaces the caller's list with the notes given in the options followed by those of loading
  // and drawing; a failed load leaves it untouched.
  if (notes) *notes = o.notes;
  return writeFile(out, writeSvg(s, o), err);
}

// Both lists must have been made from this same document. No types are recorded here; the dxf flag
// makes changesSvg() build its picture from this scene rather than from the model.
Before sceneBefore(const dxf::Doc& doc, std::vector<int32_t> ids, std::vector<uint32_t> blockFirst) {
  Before b;
  DxfSceneOptions opt;
  opt.ids = std::move(ids);
  opt.blockFirst = std::move(blockFirst);
  b.scene = sceneOfDxf(doc, opt, &b.notes);
  b.dxf = true;
  return b;
}

// Types are recorded now so that changesSvg() can still give one to an entity that the later
// drawing no longer lists.
Before sceneBefore(const Drawing& loaded) {
  Before b;
  b.scene = sceneOfDrawing(loaded);
  addTypes(loaded, &b.types);
  return b;
}

// Best effort: if the file cannot be read or loaded, Before stays as it was and changesSvg() falls
// back to the old geometry. Needs the session's change set, as only changed entities are drawn
// from the file.
void addWritten(Before* before, const std::string& path, const Drawing& after) {
  std::string bytes, err;
  dxf::Doc doc;
  dxf::Error e;
  if (!readFile(path, &bytes, &err) || !dxf::loadRecovering(&doc, bytes, nullptr, nullptr, &e)) return;
  const ChangeSet& cs = after.sessionChanges();
  DxfSceneOptions opt;
  dxf::Records recs(doc, true);
  opt.ids = dxf::recordIds(doc, recs);
  opt.blockFirst = recs.blockFirst();
  opt.only = [&](int32_t id) { return cs.changed.count(id) > 0; };
  // Local on purpose of the call: these notes are not added to those of Before.
  std::vector<std::string> notes;
  before->writtenScene = sceneOfDxf(doc, opt, &notes);
  before->written = true;
}

void addChangeKinds(const Event& e, ChangeKindsById* kinds) {
  if (e.kind != Event::Kind::Changed) return;
  // A new entry starts at 0 and each event ORs its bits in, so several changes of one entity add
  // up. An event without fields still makes an entry.
  uint16_t& k = (*kinds)[e.id];
  for (const FieldChange& f : e.fields) k |= changeBit(changeKindOfField(f.field));
}

std::string changesSvg(const Before& before, const Drawing& after, const SvgOptions& opt,
                       const ChangeKindsById* kinds) {
  const ChangeSet& cs = after.sessionChanges();
  ChangeKeys keys;
  for (int32_t id : cs.changed) {
    keys.changed.insert(key(id));
    if (!kinds) continue;
    auto it = kinds->find(id);
    if (it != kinds->end()) keys.kinds[key(id)] = it->second;
  }
  for (int32_t id : cs.added) keys.added.insert(key(id));
  for (int32_t id : cs.erased) keys.erased.insert(key(id));
  // A DXF's picture is its file's: the model is drawn only for what the
  // session changed and added.
  Scene now = before.dxf ? sceneOfDrawing(after, [&](int32_t id) { return cs.changed.count(id) || cs.added.count(id); })
                         : sceneOfDrawing(after);
  if (before.dxf) {
    // The file's look, with the layer, width and font the session gave.
    std::map<std::string, const Primitive*> model;
    // Several primitives may share a key; emplace keeps the first.
    for (auto& p : now.items) model.emplace(p.key, &p);
    Scene s;
    s.layers = before.scene.layers;
    for (auto& l : before.writtenScene.layers) s.layers.push_back(l);
    for (auto& l : now.layers) s.layers.push_back(l);
    // A changed entity as the written file draws it.
    std::map<std::string, std::vector<const Primitive*>> written;
    for (const Primitive& p : before.writtenScene.items) written[p.key].push_back(&p);
    std::set<std::string> done;
    for (const Primitive& p : before.scene.items) {
      if (keys.erased.count(p.key)) continue;
      if (auto w = written.find(p.key); w != written.end() && keys.changed.count(p.key)) {
        // The first old primitive of a key brings in all the written ones, and the other old ones
        // are dropped. With three old and two written under "#7", the two appear once, at the
        // place of the first old one.
        if (!done.insert(p.key).second) continue;
        for (const Primitive* q : w->second) s.items.push_back(*q);
        continue;
      }
      s.items.push_back(p);
      // Reached by changed entities only when the written file gave no primitive for them: the old
      // geometry stays and takes the model's layer, width and font.
      if (!keys.changed.count(p.key)) continue;
      auto it = model.find(p.key);
      if (it == model.end()) continue;
      s.items.back().layer = it->second->layer;
      s.items.back().widthMm = it->second->widthMm;
      if (!it->second->font.empty()) s.items.back().font = it->second->font;  // a text made Arial
    }
    for (const Primitive& p : now.items)
      if (keys.added.count(p.key)) s.items.push_back(p);
    now = std::move(s);
  }
  SvgOptions o = opt;
  o.changes = true;
  o.notes.insert(o.notes.end(), before.notes.begin(), before.notes.end());
  Scene out = changesScene(before.scene, std::move(now), keys);
  // Types from before come first and those of the current drawing overwrite them, so an entity
  // missing from the current drawing keeps its earlier type.
  std::map<std::string, std::string> types = before.types;
  addTypes(after, &types);
  for (Primitive& p : out.items) {
    auto it = types.find(p.key);
    if (it != types.end()) p.type = it->second;
  }
  // What the session changed in a DXF drawing is named with its handles,
  // as the transcript names it.
  std::map<std::string, std::string> named;
  // Renaming comes last because the change keys and the type lookup above both go by "#ID".
  // Entities without a handle keep that key.
  for (const std::set<int32_t>* ids : {&cs.changed, &cs.added, &cs.erased})
    for (int32_t id : *ids)
      if (std::string h = after.handleOf(id); !h.empty()) named.emplace(key(id), entityName(id, h));
  if (!named.empty())
    for (Primitive& p : out.items)
      if (auto it = named.find(p.key); it != named.end()) p.key = it->second;
  return writeSvg(out, o);
}

// Both kinds of slash end the folder part, and the old extension stays: "a\b.dxf" with an empty
// dir gives "./b.dxf.svg". A path ending in a slash gives "drawing.svg".
std::string picturePath(const std::string& dir, const std::string& drawing) {
  size_t slash = drawing.find_last_of("/\\");
  std::string name = slash == std::string::npos ? drawing : drawing.substr(slash + 1);
  if (name.empty()) name = "drawing";
  return (dir.empty() ? std::string(".") : dir) + "/" + name + ".svg";
}

bool writePicture(const std::string& path, const std::string& svg, std::string* err) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // The error code only keeps this from throwing; if the folder could not be made, writeFile()
  // decides the result. A bare file name has no folder to make.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  return writeFile(path, svg, err);
}

}  // namespace xphost::render
