// What the session fuzz targets share.
#pragma once

#include <string>

namespace fuzz {

// Host errors that say the plug-in broke the protocol, as opposed to a
// session line the host refused.
inline bool protocolError(const std::string& message) {
  // What the session line said is quoted in the message: leave it out.
  std::string err = message;
  size_t open = err.find('"'), close = err.rfind('"');
  if (open != std::string::npos && close > open) err.erase(open, close - open + 1);
  for (const char* w : {"the answer", "unknown command", "no macro variable", "no entity has", "no layer has",
                        "a selection is", "a pick is", "colour dialog", "characters; this request"})
    if (err.find(w) != std::string::npos) return false;
  for (const char* w : {"CmdEnd", "continuation", "DataReq", "is not an entity", "layer table is broken",
                        "is not the address of block", "ReqData ", "FormSt", "DLScan", "GetIBlk", "SizeIBlk",
                        "IBlkSVC", "SetVar", "XPRegCmd", "XPUnregCmd", "undrawn"})
    if (err.find(w) != std::string::npos) return true;
  return false;
}

// A small drawing every session starts from.
inline const char* baseDrawing() {
  return R"({"header":{"cur_color":3,"cur_layer":256,"inch_per_unit":1.0},
  "layers":{"next_nr":259,"entries":[{"nr":0,"name":"MERGE"},{"nr":1,"name":"STANDARD"},
    {"nr":257,"name":"WALLS"},{"nr":256,"name":"DOORS"},{"nr":258,"name":"AB"}]},
  "entities":[
    {"id":1,"type":"line","color":3,"layer":257,"lstyle":1,"fstyle":0,"lwidth":0.5},
    {"id":2,"type":"text","color":200,"layer":256,"lstyle":0,"fstyle":2,"lwidth":0.25,"font":4,"stretch":1.5},
    {"id":3,"type":"mpoly","color":7,"layer":300,"lstyle":2,"fstyle":2,"lwidth":1},
    {"id":4,"type":"note","color":3,"layer":1,"lstyle":0,"fstyle":5,"lwidth":0},
    {"id":5,"type":"text","color":0,"layer":257,"lstyle":-1,"fstyle":32767,"lwidth":"nan","font":0,"stretch":"nan"}]})";
}

}  // namespace fuzz
