// Pictures of drawing files: `xphost render`, and the picture of what a
// session changed (`xphost run --picture`).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/model/model.h"
#include "xphost/render/scene.h"
#include "xphost/render/svg.h"

namespace xphost::render {

// Renders a drawing file (JSON or DXF, by content) to an SVG file.  False
// with "PATH:LINE: message" (a byte offset for a binary DXF), nothing
// written.  `notes` (if given) gets what the picture leaves out.
// With `recover`, a damaged DXF file is drawn as dxf::recover() mends it,
// each repair a note ("PATH:LINE: recovered: ...").
bool renderFile(const std::string& in, const std::string& out, const SvgOptions& opt, std::string* err,
                std::vector<std::string>* notes = nullptr, bool recover = false);

// The drawing as loaded, before a session: a DXF drawn from its loaded
// document (with the ids the reader gave its records and where each
// block's records start, DxfSceneOptions),
// a JSON drawing from the model.  Primitives are keyed by entity id.
struct Before {
  Scene scene;
  bool dxf = false;
  std::vector<std::string> notes;  // what its picture leaves out
  std::map<std::string, std::string> types;  // each entity's type by its key
  // A DXF drawing written with the session's changes: its changed entities
  // as the written file draws them (addWritten()).
  bool written = false;
  Scene writtenScene;
};
Before sceneBefore(const dxf::Doc& doc, std::vector<int32_t> ids, std::vector<uint32_t> blockFirst);
Before sceneBefore(const Drawing& loaded);

// Takes the entities the session changed as the DXF file it wrote to
// `path` draws them, resolved through the file's layers after the change
// (each by the id its handle gives it; one the file does not draw under
// its id keeps its old look, as does every one when the file cannot be
// read).
void addWritten(Before* before, const std::string& path, const Drawing& after);

// The picture of what the session did since `before`: the drawing now,
// unchanged entities dimmed, changed and added ones marked, erased ones
// as they were, dashed and faded.  A DXF's entities keep the look its file
// gives them; a changed one the look of the written file (addWritten()),
// or when none was written its old look with the layer and line width the
// session gave it (and the Arial family, for a text the session gave font 0).
// `kinds` (if given) say what each changed entity changed in, for the
// colour of its mark; an entity not there changed in ChangeKind::Other.
using ChangeKindsById = std::map<int32_t, uint16_t>;  // changeBit()s by entity id
std::string changesSvg(const Before& before, const Drawing& after, const SvgOptions& opt = {},
                       const ChangeKindsById* kinds = nullptr);
// Adds what a Changed event's fields changed in to `kinds`; other events
// add nothing.
void addChangeKinds(const Event& e, ChangeKindsById* kinds);

// Where the picture of a drawing goes in `dir`: its file name with ".svg"
// after it ("plan.dxf.svg").
std::string picturePath(const std::string& dir, const std::string& drawing);
// Writes a picture, making its folder first.  False with "PATH: message".
bool writePicture(const std::string& path, const std::string& svg, std::string* err);

}  // namespace xphost::render
