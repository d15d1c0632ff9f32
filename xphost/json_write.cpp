// The JSON drawing file, written: the whole drawing in the schema that
// readJsonDrawing reads back unchanged.
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "xphost/json_write.h"
#include "xphost/records.h"

namespace xphost {

using Json = nlohmann::ordered_json;

namespace {

Json floatJson(float f) {
  if (!std::isfinite(f)) return floatText(f);
  // The shortest text of the single-precision value, as a JSON number:
  // it reads back to the same value.
  return std::strtod(floatText(f).c_str(), nullptr);
}

}  // namespace

std::string writeJsonDrawing(const Drawing& d) {
  Json doc;
  Json h;
  const uint8_t* hdr = d.headerBytes().data();
  h["cur_color"] = get2s(&hdr[HDR_CURCOLOR]);
  h["cur_layer"] = get2s(&hdr[HDR_CURLAYER]);
  h["inch_per_unit"] = floatJson(get4f(&hdr[HDR_INCHPERUNIT]));
  doc["header"] = h;

  int32_t nextNr = 0;
  std::vector<LayerRow> rows;
  d.layerRows(&nextNr, &rows);
  Json l;
  l["next_nr"] = nextNr;
  l["entries"] = Json::array();
  for (auto& r : rows) {
    Json e;
    e["nr"] = r.nr;
    e["name"] = r.name;
    e["flags"] = r.flags;
    e["aux"] = r.aux;
    l["entries"].push_back(e);
  }
  doc["layers"] = l;

  doc["entities"] = Json::array();
  d.forEachEntity([&](EntityRef ent) {
    const uint8_t* b = ent.bytes.data();
    uint32_t type = get1(&b[ENT_ETYPE]);
    Json e;
    e["id"] = ent.id;
    const TypeInfo* ti = typeByCode(type);
    if (ti)
      e["type"] = ti->name;
    else
      e["type"] = type;
    e["color"] = get1(&b[ENT_COLOR]);
    e["layer"] = get2s(&b[ENT_LAYER]);
    e["lstyle"] = get2s(&b[ENT_LSTYLE]);
    e["fstyle"] = get2s(&b[ENT_FSTYLE]);
    e["lwidth"] = floatJson(get4f(&b[ENT_LWIDTH]));
    if (type == ET_TEXT && ent.bytes.size() >= TXT_HDR_SIZE) {
      e["font"] = get2u(&b[TXT_FONT]);
      e["stretch"] = floatJson(get4f(&b[TXT_STRETCH]));
    }
    Geometry g = decodeGeometry(b, ent.bytes.size());
    auto pts = [](const std::vector<std::pair<double, double>>& loop) {
      Json a = Json::array();
      for (auto& p : loop) a.push_back(Json::array({p.first, p.second}));
      return a;
    };
    for (const char* k : geometryFields(type)) {
      std::string key = k;
      if (key == "points") e["points"] = g.loops.empty() ? Json::array() : pts(g.loops[0]);
      if (key == "loops") {
        e["loops"] = Json::array();
        for (auto& loop : g.loops) e["loops"].push_back(pts(loop));
      }
      if (key == "at") e["at"] = Json::array({g.at[0], g.at[1]});
      if (key == "radius") e["radius"] = g.radius;
      if (key == "start") e["start"] = g.start;
      if (key == "end") e["end"] = g.end;
      if (key == "height") e["height"] = g.height;
      if (key == "text") e["text"] = g.text;
    }
    doc["entities"].push_back(e);
  });
  doc["selection"] = Json::array();
  for (int id : d.selection()) doc["selection"].push_back(id);
  doc["vars"] = Json::object();
  for (auto& [k, v] : d.vars()) doc["vars"][k] = v;
  return doc.dump(2) + "\n";
}

}  // namespace xphost
