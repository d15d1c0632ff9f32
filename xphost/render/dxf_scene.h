// The scene of a DXF document: the model space as a CAD program shows it.
// Lines, polylines (with widths and bulges), arcs, circles, ellipses,
// splines (evaluated as polylines), texts and multi-line texts, hatches
// (solid or patterned), solids and faces, points, leaders and multileaders
// (lines, arrowheads, text), the frames of images and wipeouts, XLINEs and
// RAYs clipped to the extents of the rest; an INSERT draws its block's
// content transformed (nested, arrays of rows and columns, each copy with
// its attributes), a DIMENSION and an ACAD_TABLE their anonymous blocks.
// Colours, line weights and line types (dash patterns of the LTYPE table
// times $LTSCALE and the entity's scale) are resolved BYLAYER and BYBLOCK;
// layers that are off or frozen, invisible entities and paper space are
// not drawn.  Texts are drawn in their style's family (a TrueType font's,
// an SHX font in monospace), at their justification, backward or upside
// down as their flags say; an MTEXT line by line, each run of one look
// (\H, \f, \C ...) a text of its own, wrapped to its reference width.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xphost/dxf/tags/dxf_doc.h"
#include "xphost/render/scene.h"

namespace xphost::render {

struct DxfSceneOptions {
  // The drawing's entity id of each record of dxf::Records (those of
  // doc.entities(), then those of the blocks taken; 0 for a record that is
  // not an entity of its own: dxf::recordIds()), and by block of
  // doc.blocks() the number of its first record (dxf::Records::blockFirst(),
  // NONE for a block not taken).  Primitives are then keyed "#ID": an
  // ATTRIB and the entities of a block taken under their own ids in every
  // INSERT that shows them.  Empty: the primitives of the ENTITIES
  // section's entities and their ATTRIBs are keyed by handle, a block's
  // under the INSERT's.
  std::vector<int32_t> ids;
  std::vector<uint32_t> blockFirst;
  // With `ids`: draws only the entities whose id this takes (if given).
  std::function<bool(int32_t)> only;
  int maxDepth = 16;  // of nested INSERTs
  // The work a picture may take, in points: each point of a primitive, 8
  // for each primitive and each character of a text, 1 for each entity and
  // each block copy drawn.  0: pictureWork() of the file's size.
  size_t maxWork = 0;
};

// The work a picture of a file of `bytes` bytes may take: 16 points a
// byte, at least 500000 and at most 1000000 or a point for each 8 bytes
// of a larger file (which draws each of its entities: a LINE takes 11 and
// is some 170 bytes), whatever its blocks and arrays would make of it.
size_t pictureWork(size_t bytes);

// The scene.  `notes` (if given) gets a line for what could not be drawn
// in full: blocks nested too deep, a missing block, the limit of work.
Scene sceneOfDxf(const dxf::Doc& doc, const DxfSceneOptions& opt = {}, std::vector<std::string>* notes = nullptr);

}  // namespace xphost::render
