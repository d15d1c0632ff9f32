// The JSON drawing file, written (schema in xphost/README.md).
#pragma once

#include <string>

#include "xphost/model.h"

namespace xphost {

std::string writeJsonDrawing(const Drawing& d);

}  // namespace xphost
