// Shared helpers for tests that drive the reference host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "xphost/runtime/host.h"

namespace support {

// A small drawing: the two fixed layers and two more out of order, a line,
// a polyline, two texts, a note and a multipoly.
inline const char* kSmallDrawing = R"({
  "header": {"cur_color": 3, "cur_layer": 1, "inch_per_unit": 0.5},
  "layers": {"next_nr": 258, "entries": [
    {"nr": 0, "name": "MERGE"}, {"nr": 257, "name": "TEXTS"},
    {"nr": 1, "name": "STANDARD"}, {"nr": 256, "name": "WALLS", "flags": 0, "aux": -1}]},
  "entities": [
    {"id": 1, "type": "line", "color": 1, "layer": 256, "lstyle": 0, "fstyle": 0, "lwidth": 0.25,
     "points": [[0, 0], [10, 0]]},
    {"id": 2, "type": "polyline", "color": 2, "layer": 256, "lstyle": 1, "fstyle": 3, "lwidth": 0.5,
     "points": [[0, 0], [0, 5], [5, 5]]},
    {"id": 3, "type": "text", "color": 1, "layer": 257, "lstyle": 0, "fstyle": 0, "lwidth": 0,
     "font": 2, "stretch": 1.5, "at": [1, 1], "height": 2.5, "text": "Kitchen"},
    {"id": 4, "type": "text", "color": 7, "layer": 257, "lstyle": 0, "fstyle": 0, "lwidth": 0,
     "font": 0, "stretch": 1, "at": [4, 1], "height": 2.5, "text": "Hall"},
    {"id": 5, "type": "note", "color": 4, "layer": 1, "lstyle": 0, "fstyle": 0, "lwidth": 0,
     "at": [8, 8], "text": "check the door"},
    {"id": 6, "type": "mpoly", "color": 2, "layer": 1, "lstyle": 0, "fstyle": 5, "lwidth": 0.25,
     "loops": [[[0, 0], [4, 0], [4, 4]], [[1, 1], [2, 1], [2, 2]]]}
  ]
})";

// Loads the test build of the plug-in into `host`.
inline ::testing::AssertionResult LoadPlugin(xphost::Host& host) {
  std::string err;
  if (!host.load(DORNA_TEST_PLUGIN, &err)) return ::testing::AssertionFailure() << err;
  return ::testing::AssertionSuccess();
}

// Loads `json` as the host's drawing.
inline ::testing::AssertionResult LoadDrawing(xphost::Host& host, const std::string& json) {
  std::string err;
  if (!host.loadDrawing(json, &err)) return ::testing::AssertionFailure() << err;
  return ::testing::AssertionSuccess();
}

// Whether `lines` holds `line`.
inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (auto& l : lines)
    if (l == line) return true;
  return false;
}

}  // namespace support
