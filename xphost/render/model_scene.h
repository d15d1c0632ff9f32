// The scene of the host's drawing model: lines, polylines, arcs, circles,
// texts, multipolys (filled) and notes, on the layers of the layer block,
// in each entity's colour and line width.  Primitives are keyed "#ID".
#pragma once

#include "xphost/model/model.h"
#include "xphost/render/scene.h"

namespace xphost::render {

Scene sceneOfDrawing(const Drawing& d);

}  // namespace xphost::render
