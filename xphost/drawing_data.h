// A drawing as a file reader hands it to the model (Drawing::assign): the
// records already built in the host's layouts (xphost/records.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xphost {

struct DrawingData {
  // HOST_HEADER_SIZE bytes (see records.h for the fields).
  std::vector<uint8_t> header;
  // The layer block as buildBlock makes it: BlkSize up to and including
  // the end marker.
  std::vector<uint8_t> block;
  // In drawing order: the entity id and its record (encodeEntity).  Ids
  // are unique and positive.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> entities;
  // Ids of entities above, each once.
  std::vector<int32_t> selection;
  std::map<std::string, std::string> vars;
};

}  // namespace xphost
