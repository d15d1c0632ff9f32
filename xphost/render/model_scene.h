// The scene of the host's drawing model: lines, polylines, arcs, circles,
// texts, multipolys (filled) and notes, on the layers of the layer block,
// in each entity's colour and line width.  Primitives are keyed "#ID".
#pragma once

#include "xphost/model/model.h"
#include <functional>

#include "xphost/render/scene.h"

namespace xphost::render {

// `only` (if given) picks the entities drawn by id.
Scene sceneOfDrawing(const Drawing& d, const std::function<bool(int32_t)>& only = nullptr);

}  // namespace xphost::render
