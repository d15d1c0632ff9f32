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
};
Before sceneBefore(const dxf::Doc& doc, std::vector<int32_t> ids, std::vector<uint32_t> blockFirst);
Before sceneBefore(const Drawing& loaded);

// The picture of what the session did since `before`: the drawing now,
// unchanged entities dimmed, changed and added ones marked, erased ones
// as they were, dashed.  A DXF's entities keep the look its file gives
// them, with the layer and line width the session gave them.
std::string changesSvg(const Before& before, const Drawing& after, const SvgOptions& opt = {});

// Where the picture of a drawing goes in `dir`: its file name with ".svg"
// after it ("plan.dxf.svg").
std::string picturePath(const std::string& dir, const std::string& drawing);
// Writes a picture, making its folder first.  False with "PATH: message".
bool writePicture(const std::string& path, const std::string& svg, std::string* err);

}  // namespace xphost::render
