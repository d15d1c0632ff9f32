// Events as transcript lines.
#include "xphost/model/events.h"

namespace xphost {

namespace {

// The leading space and bracket are part of the result, so the caller appends it directly to a
// message. With no ids nothing is added, not even empty brackets.
std::string ids(const std::vector<int32_t>& v, const std::vector<std::string>& handles) {
  if (v.empty()) return "";
  std::string s = " (";
  // At most 20 ids are spelled out: 23 ids give 20 names, then " and 3 more". `handles` may be
  // shorter than `v`; an id past its end is named without a handle.
  for (size_t i = 0; i < v.size() && i < 20; ++i)
    s += (i ? ", " : "") + entityName(v[i], i < handles.size() ? handles[i] : std::string());
  if (v.size() > 20) s += " and " + std::to_string(v.size() - 20) + " more";
  return s + ")";
}

}  // namespace

std::string entityName(int32_t id, const std::string& handle) {
  std::string s = "#" + std::to_string(id);
  return handle.empty() ? s : s + " (handle " + handle + ")";
}

std::string eventLine(const Event& e) {
  using K = Event::Kind;
  switch (e.kind) {
    case K::Typed:
    case K::Said:
    case K::Altered: return e.text;
    case K::Changed: {
      std::string s = "changed " + entityName(e.id, e.handle) + ": ";
      for (size_t i = 0; i < e.fields.size(); i++) {
        const FieldChange& f = e.fields[i];
        s += (i ? ", " : "") + f.field;
        // A field with neither value is listed by name alone, as in "changed #7: color 1 -> 3,
        // host bytes".
        if (!f.before.empty() || !f.after.empty()) s += " " + f.before + " -> " + f.after;
      }
      return s;
    }
    case K::Added: return "added " + entityName(e.id, e.handle) + " (" + e.text + ")";
    case K::Erased: return "erased " + entityName(e.id, e.handle) + " (" + e.text + ")";
    case K::LayerAdded: return "layer added: " + e.text;
    case K::Warning: return "error box: " + e.text;
    case K::DxfWarning: return "dxf: " + e.dxf.message + ids(e.dxf.ids, e.dxf.handles);
    case K::Error: return "error: " + e.error.message;
    case K::Written: return "";
    case K::Unchanged: return e.reason.empty() ? "nothing changed" : "nothing changed: " + e.reason;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

}  // namespace xphost
