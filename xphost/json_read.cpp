// The JSON drawing file, read: a document of the schema in xphost/README.md
// becomes a DrawingData, every field checked, a refusal naming its line.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "xphost/json_read.h"
#include "xphost/jsonpos.h"
#include "xphost/records.h"

namespace xphost {

using Json = nlohmann::ordered_json;

namespace {

// JSON reading with messages that name the place.

struct LoadError {
  // Already carries the place but not the line number: readJsonDrawing puts that in front when it
  // catches the error, since it holds the document's text.
  std::string msg;
  std::string key;  // the field, when the message is about one
};

// `key` is passed when the fault lies in one field, so that the catch in readJsonDrawing can
// extend its pointer to that field and report its line rather than the line of the enclosing
// object.
[[noreturn]] void fail(const std::string& where, const std::string& msg, const std::string& key = "") {
  throw LoadError{where.empty() ? msg : where + ": " + msg, key};
}

std::string jstr(const Json& j) { return j.dump(); }

// The key has to be present, since at() throws the library's own exception otherwise; callers test
// with require() or contains() first. `lo` and `hi` are both allowed values.
int64_t getInt(const Json& obj, const char* key, const std::string& where, int64_t lo, int64_t hi) {
  const Json& v = obj.at(key);
  // A whole number written as a real counts as an integer: 12.0 and 1e3 pass, 1.5 does not. The
  // bound of 1e15 keeps the later cast from double to int64_t within range.
  if (!v.is_number_integer() && !(v.is_number_float() && std::floor(v.get<double>()) == v.get<double>() &&
                                   std::fabs(v.get<double>()) < 1e15))
    fail(where, std::string("\"") + key + "\" must be an integer, not " + jstr(v), key);
  // An unsigned value above INT64_MAX is held at INT64_MAX instead of turning negative, so the
  // range test below refuses it as too large.
  int64_t n = v.is_number_unsigned() ? (v.get<uint64_t>() > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)v.get<uint64_t>())
              : v.is_number_integer() ? v.get<int64_t>()
                                      : (int64_t)v.get<double>();
  if (n < lo || n > hi)
    fail(where, std::string("\"") + key + "\" " + jstr(v) + " is out of range " + std::to_string(lo) + ".." +
                    std::to_string(hi),
         key);
  return n;
}

// JSON has no number for NaN or the infinities, so three strings stand for them. Any other string
// falls through to the number test and is refused there.
float getFloat(const Json& obj, const char* key, const std::string& where) {
  const Json& v = obj.at(key);
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
  if (!v.is_number())
    fail(where, std::string("\"") + key + "\" must be a number or \"nan\", \"inf\", \"-inf\", not " + jstr(v), key);
  double d = v.get<double>();
  float f = (float)d;
  // Tested after the narrowing: 1e39 is a finite double but becomes infinite as a float, and is
  // refused. A value such as 0.1 is just rounded to the nearest float.
  if (!std::isfinite(f))
    fail(where, std::string("\"") + key + "\" " + jstr(v) + " is out of the range of a single-precision real", key);
  return f;
}

// Takes the value itself, not its object and key, so it also serves list elements. No key goes to
// fail(), and the line reported is that of the entity.
double getDouble(const Json& v, const std::string& where, const std::string& what) {
  if (!v.is_number()) fail(where, what + " must be a number, not " + jstr(v));
  return v.get<double>();
}

std::pair<double, double> getPoint(const Json& v, const std::string& where, const std::string& what) {
  if (!v.is_array() || v.size() != 2) fail(where, what + " must be a point [x, y], not " + jstr(v));
  return {getDouble(v[0], where, what + " x"), getDouble(v[1], where, what + " y")};
}

// The index goes into the name handed down, so a bad third point reads as "points"[2] x must be a
// number. An empty list is accepted and gives no points.
std::vector<std::pair<double, double>> getPoints(const Json& v, const std::string& where, const std::string& what) {
  if (!v.is_array()) fail(where, what + " must be a list of points, not " + jstr(v));
  std::vector<std::pair<double, double>> pts;
  for (size_t i = 0; i < v.size(); i++) pts.push_back(getPoint(v[i], where, what + "[" + std::to_string(i) + "]"));
  return pts;
}

// Refuses misspelt fields, which would otherwise be ignored without a word; for an optional field
// nothing else would notice.
void onlyKeys(const Json& obj, const std::vector<const char*>& keys, const std::string& where) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) fail(where, "unknown field \"" + it.key() + "\"", it.key());
  }
}

// fail() gets no key here: the field is absent, so there is no line of its own to point at.
void require(const Json& obj, const char* key, const std::string& where) {
  if (!obj.contains(key)) fail(where, std::string("missing field \"") + key + "\"");
}

// The result refers into `parent` and stays valid only as long as the document does.
const Json& objectAt(const Json& parent, const char* key, const std::string& where) {
  require(parent, key, where);
  const Json& v = parent.at(key);
  if (!v.is_object()) fail(where, std::string("\"") + key + "\" must be an object, not " + jstr(v));
  return v;
}

}  // namespace

bool readJsonDrawing(std::string_view text, DrawingData* out, std::string* err) {
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The library counts bytes from 1, so the offset is one less; the test for 0 keeps the
    // subtraction from wrapping round.
    size_t line = jsonLineOf(text, e.byte == 0 ? 0 : e.byte - 1);
    std::string what = e.what();
    // Drops the library's exception name and its own position, as the line is already given in
    // front.
    auto cut = what.find("syntax error");
    *err = "line " + std::to_string(line) + ": malformed JSON: " + (cut == std::string::npos ? what : what.substr(cut));
    return false;
  } catch (const nlohmann::json::exception& e) {
    // A number too large for any field, and the like: the message quotes
    // the text, which gives the line.
    std::string what = e.what();
    // From a message ending in '1e999' this takes 1e999 and looks for its first occurrence in the
    // document. The line stays 1 when the message has no quoted part or the text is not found.
    size_t line = 1, q1 = what.find('\''), q2 = q1 == std::string::npos ? q1 : what.find('\'', q1 + 1);
    if (q2 != std::string::npos) {
      size_t at = text.find(what.substr(q1 + 1, q2 - q1 - 1));
      if (at != std::string::npos) line = jsonLineOf(text, at);
    }
    // Skips the bracketed exception name that the library puts first.
    auto cut = what.find("] ");
    *err = "line " + std::to_string(line) + ": malformed JSON: " +
           (cut == std::string::npos ? what : what.substr(cut + 2));
    return false;
  }
  std::vector<std::string> path;
  std::vector<std::pair<int, std::vector<uint8_t>>> ents;
  // The header starts as zeros and just three fields are filled in below; the other bytes stay
  // zero.
  std::vector<uint8_t> hdr(HOST_HEADER_SIZE, 0), blk;
  // A set, so that a repeated id shows on insertion; the selection comes out in ascending order,
  // not in the order of the document.
  std::set<int> sel;
  std::map<std::string, std::string> vars;
  // `where` names the entity or field; the line is found from the path.
  std::string where;
  // A JSON pointer to the part being checked. It is declared outside the try so that the handlers
  // can turn it into a line, and has to be moved on, together with `where`, before the checks of
  // each new part.
  std::string pointer;
  try {
    if (!doc.is_object()) fail("", "a drawing is a JSON object");
    // Of these, "selection" and "vars" may be left out; the other three are required below.
    onlyKeys(doc, {"header", "layers", "entities", "selection", "vars"}, "drawing");

    pointer = "/header";
    where = "header";
    const Json& h = objectAt(doc, "header", "drawing");
    onlyKeys(h, {"cur_color", "cur_layer", "inch_per_unit"}, where);
    for (const char* k : {"cur_color", "cur_layer", "inch_per_unit"}) require(h, k, where);
    // The ranges given to getInt here and below are those of signed 16-bit numbers, so a value
    // that would not fit is refused rather than cut.
    put2(&hdr[HDR_CURCOLOR], (int32_t)getInt(h, "cur_color", where, -32768, 32767));
    put2(&hdr[HDR_CURLAYER], (int32_t)getInt(h, "cur_layer", where, -32768, 32767));
    float ipu = getFloat(h, "inch_per_unit", where);
    std::memcpy(&hdr[HDR_INCHPERUNIT], &ipu, 4);

    pointer = "/layers";
    where = "layers";
    const Json& l = objectAt(doc, "layers", "drawing");
    onlyKeys(l, {"next_nr", "entries"}, where);
    require(l, "next_nr", where);
    require(l, "entries", where);
    int32_t nextNr = (int32_t)getInt(l, "next_nr", where, -32768, 32767);
    const Json& entries = l.at("entries");
    if (!entries.is_array()) fail(where, "\"entries\" must be a list");
    std::vector<LayerRow> rows;
    for (size_t i = 0; i < entries.size(); i++) {
      // The pointer counts from 0 and the message from 1: the first entry is /layers/entries/0 and
      // "layer entry 1".
      pointer = "/layers/entries/" + std::to_string(i);
      where = "layer entry " + std::to_string(i + 1);
      const Json& e = entries[i];
      if (!e.is_object()) fail(where, "must be an object");
      onlyKeys(e, {"nr", "name", "flags", "aux"}, where);
      require(e, "nr", where);
      require(e, "name", where);
      LayerRow r;
      r.nr = (int32_t)getInt(e, "nr", where, -32768, 32767);
      if (!e.at("name").is_string()) fail(where, "\"name\" must be a string");
      r.name = e.at("name").get<std::string>();
      where = "layer " + std::to_string(r.nr) + " \"" + r.name + "\"";
      // The size is in bytes of UTF-8, so a letter of two bytes counts twice; exactly 255 still
      // passes.
      if (r.name.size() > 255) fail(where, "the name is longer than 255 characters");
      if (r.name.find('\0') != std::string::npos) fail(where, "the name holds a NUL");
      // Both fields are optional: absent flags mean 0 and an absent aux means -1.
      r.flags = e.contains("flags") ? (uint32_t)getInt(e, "flags", where, 0, 65535) : 0;
      r.aux = e.contains("aux") ? (int32_t)getInt(e, "aux", where, -32768, 32767) : -1;
      rows.push_back(r);
    }
    blk = buildBlock(nextNr, rows);

    pointer = "/entities";
    where = "drawing";
    require(doc, "entities", where);
    const Json& es = doc.at("entities");
    if (!es.is_array()) fail(where, "\"entities\" must be a list");
    // Every id read so far. It catches repeats here and later tells whether a selected id exists,
    // which is why the selection is read after the entities.
    std::set<int> ids;
    for (size_t i = 0; i < es.size(); i++) {
      pointer = "/entities/" + std::to_string(i);
      where = "entities[" + std::to_string(i) + "]";
      const Json& e = es[i];
      if (!e.is_object()) fail(where, "an entity must be an object");
      require(e, "id", where);
      int id = (int)getInt(e, "id", where, 1, 0x7FFFFFFF);
      where = "entity " + std::to_string(id);
      if (!ids.insert(id).second) fail(where, "the id is used twice");
      require(e, "type", where);
      Fields f;
      const Json& t = e.at("type");
      if (t.is_string()) {
        const TypeInfo* ti = nullptr;
        for (auto& x : entityTypes())
          if (t.get<std::string>() == x.name) ti = &x;
        if (!ti) fail(where, "unknown type " + jstr(t));
        f.type = ti->code;
      } else {
        // A numeric code is not looked up in entityTypes(), so a type without a name can still be
        // given, whereas an unknown name is refused.
        f.type = (uint32_t)getInt(e, "type", where, 0, 255);
      }
      bool text = f.type == ET_TEXT;
      std::vector<const char*> keys = {"id", "type", "color", "layer", "lstyle", "fstyle", "lwidth"};
      if (text) {
        keys.push_back("font");
        keys.push_back("stretch");
      }
      // The geometry fields allowed depend on the type, so a field that belongs to another type is
      // refused as unknown. They are allowed but not required, unlike the common fields checked
      // below.
      const auto& geo = geometryFields(f.type);
      keys.insert(keys.end(), geo.begin(), geo.end());
      for (auto it = e.begin(); it != e.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (known) continue;
        // Reached only for keys not in the list; it gives a clearer message than "unknown field"
        // for the two fields that texts have and other types lack.
        if (!text && (it.key() == "font" || it.key() == "stretch"))
          fail(where, "\"" + it.key() + "\" is a field of texts only", it.key());
        fail(where, "unknown field \"" + it.key() + "\" for a " + typeName(f.type), it.key());
      }
      for (const char* k : {"color", "layer", "lstyle", "fstyle", "lwidth"}) require(e, k, where);
      f.color = (uint32_t)getInt(e, "color", where, 0, 255);
      f.layer = (int32_t)getInt(e, "layer", where, -32768, 32767);
      f.lstyle = (int32_t)getInt(e, "lstyle", where, -32768, 32767);
      f.fstyle = (int32_t)getInt(e, "fstyle", where, -32768, 32767);
      f.lwidth = getFloat(e, "lwidth", where);
      if (text) {
        require(e, "font", where);
        require(e, "stretch", where);
        f.font = (uint32_t)getInt(e, "font", where, 0, 65535);
        f.stretch = getFloat(e, "stretch", where);
      }
      // A geometry field missing from the document leaves the member as Geometry sets it up.
      Geometry g;
      if (e.contains("points")) {
        auto pts = getPoints(e.at("points"), where, "\"points\"");
        // An empty "points" gives no loop at all, not a loop without points. An empty list inside
        // "loops" is kept as an empty loop.
        if (!pts.empty()) g.loops.push_back(pts);
      }
      if (e.contains("loops")) {
        const Json& ls = e.at("loops");
        if (!ls.is_array()) fail(where, "\"loops\" must be a list of point lists");
        for (size_t k = 0; k < ls.size(); k++)
          g.loops.push_back(getPoints(ls[k], where, "\"loops\"[" + std::to_string(k) + "]"));
      }
      // The counts of points and loops, and the length of the text below, are limited to what 16
      // bits hold; JsonWriter::entity reads them back from the record at that width.
      for (auto& loop : g.loops)
        if (loop.size() > 65535) fail(where, "too many points");
      if (g.loops.size() > 65535) fail(where, "too many loops");
      if (e.contains("at")) {
        auto p = getPoint(e.at("at"), where, "\"at\"");
        g.at[0] = p.first;
        g.at[1] = p.second;
      }
      if (e.contains("radius")) g.radius = getDouble(e.at("radius"), where, "\"radius\"");
      if (e.contains("start")) g.start = getDouble(e.at("start"), where, "\"start\"");
      if (e.contains("end")) g.end = getDouble(e.at("end"), where, "\"end\"");
      if (e.contains("height")) g.height = getDouble(e.at("height"), where, "\"height\"");
      if (e.contains("text")) {
        if (!e.at("text").is_string()) fail(where, "\"text\" must be a string");
        g.text = e.at("text").get<std::string>();
        if (g.text.size() > 65535) fail(where, "the text is too long");
        if (g.text.find('\0') != std::string::npos) fail(where, "the text holds a NUL");
      }
      // Entities keep the order of the document, which is the drawing order.
      ents.emplace_back(id, encodeEntity(id, f, g));
    }

    pointer = "/selection";
    where = "selection";
    if (doc.contains("selection")) {
      const Json& s = doc.at("selection");
      if (!s.is_array()) fail(where, "must be a list of entity ids");
      for (size_t i = 0; i < s.size(); i++) {
        pointer = "/selection/" + std::to_string(i);
        // Stricter than getInt: 3.0 is refused here.
        if (!s[i].is_number_integer()) fail(where, "must be a list of entity ids, not " + jstr(s[i]));
        int64_t id = s[i].get<int64_t>();
        // The range is tested before the cast to int; otherwise 4294967297 could narrow to 1 and
        // match an entity with that id.
        if (id < 1 || id > 0x7FFFFFFF || !ids.count((int)id)) fail(where, "no entity has the id " + jstr(s[i]));
        if (!sel.insert((int)id).second) fail(where, "entity " + jstr(s[i]) + " is named twice");
      }
    }
    pointer = "/vars";
    where = "vars";
    if (doc.contains("vars")) {
      const Json& v = doc.at("vars");
      if (!v.is_object()) fail(where, "must be an object of names and texts");
      for (auto it = v.begin(); it != v.end(); ++it) {
        pointer = "/vars/" + it.key();
        if (!it.value().is_string()) fail(where, "the value of \"" + it.key() + "\" must be a string");
        vars[it.key()] = it.value().get<std::string>();
      }
    }
  } catch (const LoadError& e) {
    // For example, /entities/4 with the key "layer" becomes /entities/4/layer, which leads to the
    // line of the field itself.
    if (!e.key.empty()) pointer += "/" + e.key;
    *err = "line " + std::to_string(jsonLineOfPointer(text, pointer)) + ": " + e.msg;
    return false;
  } catch (const nlohmann::json::exception& e) {
    *err = "line " + std::to_string(jsonLineOfPointer(text, pointer)) + ": " + where + ": " + e.what();
    return false;
  }

  // `out` is filled only now, after the last check, from locals that a refusal simply drops.
  out->header = std::move(hdr);
  out->block = std::move(blk);
  out->entities = std::move(ents);
  out->selection.assign(sel.begin(), sel.end());
  out->vars = std::move(vars);
  return true;
}

}  // namespace xphost
