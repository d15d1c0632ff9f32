/*
 * Predicts what each command does to a drawing, using plain in-memory data. For a command name and
 * its script lines, run looks up the requests in requestTable, decodes one line per request and
 * stores each answer in Slots at once, then acts on the slots and returns the outcome with its
 * events. Slots and Drawing carry state from one command to the next, so a sequence must be run in
 * order on the same two objects. The undo points and the variables live inside the drawing, and
 * undoing brings back the first but leaves the variables alone.
 */
#include "tests/model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>

namespace model {

const Entity* Drawing::find(int id) const {
  for (const Entity& e : entities)
    if (e.id == id) return &e;
  return nullptr;
}

// Reals are kept as their 32 bits, so copying one from slot to entity is exact, even for a NaN or
// a negative zero.
uint32_t floatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float bitsFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

namespace {

// The values are the sub numbers seen in the ReqData trace: "Decimals:" is asked with sub=8,
// "Entity:" with sub=4.
enum : uint32_t { S_REAL = 1, S_STRING = 2, S_SELECT = 3, S_PICK = 4, S_INT = 8, S_HOSTVAL = 9,
                  S_COLOR = 14, S_LAYER = 15, S_LSTYLE = 16, S_FSTYLE = 21 };

// The order of a command's requests is the order in which script lines are consumed, and run picks
// the slot by that index, so the two must change together. An empty list means the command acts
// without asking. Prompts match the trace to the letter, including the trailing space that GVD's
// "Variable: " has and GCOL's lacks.
const std::map<std::string, std::vector<Request>>& requestTable() {
  static const std::map<std::string, std::vector<Request>> table = {
      {"FS2FS", {{S_FSTYLE, "From Fill Style [dialog]: "}, {S_FSTYLE, "to Fill Style [dialog]: "}}},
      {"FSN2FSN", {{S_INT, "From Fill Style number: "}, {S_INT, "to Fill Style number: "}}},
      {"C2LW", {{S_COLOR, "Color [dialog]: "}, {S_HOSTVAL, "New line width: "}}},
      {"C2LS", {{S_COLOR, "Color [dialog]: "}, {S_LSTYLE, "New line style [dialog]: "}}},
      {"FS2L", {{S_FSTYLE, "From fill style [dialog]: "}, {S_LAYER, "To layer [dialog]: "}}},
      {"ADDLAYER", {{S_STRING, "Layer name: "}}},
      {"FIXLAYER", {}},
      {"MPOLY2L", {{S_LAYER, "Move all MPOLYs to layer [dialog]: "}}},
      {"LS2LW", {{S_LSTYLE, "Line style [dialog]: "}, {S_HOSTVAL, "New line width: "}}},
      {"L2LW", {{S_LAYER, "Layer [dialog]: "}, {S_HOSTVAL, "New line width: "}}},
      {"FONTARIAL", {}},
      {"SETUNITS", {{S_HOSTVAL, "Inches per drawing unit [!01]:"}}},
      {"STRFACT", {{S_REAL, "Stretch factor [!01]:"}, {S_SELECT, ""}}},
      {"GVD", {{S_STRING, "Variable: "}, {S_INT, "Decimals:"}, {S_REAL, "Vaule:"}}},
      {"GDATE", {{S_STRING, "Variable: "}}},
      {"DELNOTES", {}},
      {"SETPICKA", {{S_INT, "Set pick aperture:"}}},
      {"GCOL", {{S_STRING, "Variable:"}}},
      {"GCOLE", {{S_STRING, "Variable:"}, {S_PICK, "Entity:"}}},
  };
  return table;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

bool namesEqual(const std::string& a, const std::string& b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  // Equal lengths are what make indexing b by a's length valid in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// The whole string must be a number: "12x" and an empty line fail and leave *out untouched, which
// callers rely on for their default. Larger values keep their low 32 bits, so 4294967295 becomes
// -1.
bool parseInt(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (*end) return false;
  *out = (int32_t)(uint32_t)(unsigned long long)v;
  return true;
}

// The session's answer to one request, stored as the host stores it.
struct Answer {
  int32_t i = 0;
  uint32_t bits = 0;
  std::string text;
  std::vector<int> ids;  // selection
  bool all = false;
  int picked = 0;
};

Answer decode(const Drawing& dwg, const Env& env, uint32_t subKind, const std::string& line) {
  Answer a;
  switch (subKind) {
    case S_INT: case S_COLOR: case S_LSTYLE: case S_FSTYLE:
      parseInt(line, &a.i);
      break;
    case S_LAYER:
      // A number is taken as it is, even if no layer bears it; only other text is looked up as a
      // name. A layer named "12" therefore cannot be reached by name.
      if (!parseInt(line, &a.i)) a.i = layerNr(dwg, line, env.layerNamesCaseSensitive);
      break;
    case S_REAL: case S_HOSTVAL:
      // Text that does not start with a number gives 0 rather than an error.
      a.bits = floatBits(std::strtof(line.c_str(), nullptr));
      break;
    case S_STRING:
      a.text = line;
      break;
    case S_SELECT: {
      if (line == "all") {
        a.all = true;
        break;
      }
      // Reading stops at the first word that is not a number: "1 2 x 3" selects 1 and 2.
      std::istringstream in(line);
      int id;
      while (in >> id) a.ids.push_back(id);
      break;
    }
    case S_PICK:
      a.picked = line == "none" ? 0 : std::atoi(line.c_str());
      break;
  }
  return a;
}

// Entities on whose fields the attribute visitors act.
using Test = std::function<bool(const Entity&)>;
using Edit = std::function<void(Entity&)>;

// Test and edit run in a single pass, so an entity just edited is not tested again.
void scanAll(Drawing& dwg, const Test& test, const Edit& edit) {
  for (Entity& e : dwg.entities)
    if (test(e)) edit(e);
}

// Entity fields take the low half of a 32-bit slot: 65537 is stored as 1, 40000 as -25536.
int16_t low16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }

// MERGE becomes 0, STANDARD 1, and the others count up from 256 in list order. With A at 7 and B
// at 256, A gets 256 and B 257. An entity on 7 ends on 256 and is not carried on to 257, because
// each one is looked up once, by its old number.
void fixLayer(Drawing& dwg) {
  int16_t next = 256;
  std::vector<int16_t> newNr(dwg.layers.size());
  std::vector<bool> renumbered(dwg.layers.size());
  for (size_t i = 0; i < dwg.layers.size(); i++) {
    const LayerEntry& l = dwg.layers[i];
    if (l.name == "MERGE") newNr[i] = 0;
    else if (l.name == "STANDARD") newNr[i] = 1;
    else newNr[i] = next++;
    renumbered[i] = newNr[i] != l.nr;
  }
  // The entities of a number belong to the first entry that bears it.
  std::map<int16_t, size_t> owner;
  // emplace keeps the entry already there, so a number borne twice stays with the earlier layer.
  for (size_t i = 0; i < dwg.layers.size(); i++) owner.emplace(dwg.layers[i].nr, i);
  std::vector<bool> hadEntities(dwg.layers.size());
  for (Entity& e : dwg.entities) {
    auto it = owner.find(e.layer);
    // An entity on a number that no layer bears keeps it.
    if (it == owner.end()) continue;
    size_t i = it->second;
    if (!renumbered[i]) continue;
    hadEntities[i] = true;
    e.layer = newNr[i];
  }
  // The table is rewritten only after the entities have moved, since their lookup needs the old
  // numbers. Old flags are lost: 0x80 is set just for a renumbered layer that had entities, and
  // the rest get 0.
  for (size_t i = 0; i < dwg.layers.size(); i++) {
    dwg.layers[i].flags = hadEntities[i] ? 0x80 : 0;
    dwg.layers[i].nr = newNr[i];
  }
  dwg.nextNr = next;
}

std::string utcDate(int64_t now) {
  std::time_t t = (std::time_t)now;
  std::tm tm{};
#ifdef _WIN32
  // The two platform calls take their arguments in opposite order.
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0. The second 1110153599 gives 2005-03-06.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// MarkUndo: the drawing as it now stands becomes the last undo point.
void markUndo(Drawing& dwg) {
  Drawing point = dwg;
  // A point holds no history of its own, or each copy would contain all the earlier ones. UNDO in
  // run fills in the remaining history and the present variables.
  point.undo.clear();
  point.vars.clear();
  dwg.undo.push_back(point);
}

void setVar(Drawing& dwg, Outcome& out, const std::string& name, const std::string& value) {
  dwg.vars[name] = value;
  out.events.push_back("SetVar " + quoted(name) + " " + quoted(value));
}

}  // namespace

// Holds the same names as requestTable. UNDO is absent because run handles it before the table
// lookup.
const std::vector<std::string>& commandNames() {
  static const std::vector<std::string> names = {
      "FS2FS", "FSN2FSN", "C2LW", "C2LS", "FS2L", "ADDLAYER", "FIXLAYER", "MPOLY2L", "LS2LW", "L2LW",
      "FONTARIAL", "SETUNITS", "STRFACT", "GVD", "GDATE", "DELNOTES", "SETPICKA", "GCOL", "GCOLE"};
  return names;
}

// An unknown command gives the same empty list as one that asks nothing, such as FIXLAYER; only
// the known flag from run tells them apart.
const std::vector<Request>& requestsOf(const std::string& command) {
  static const std::vector<Request> none;
  auto it = requestTable().find(command);
  return it == requestTable().end() ? none : it->second;
}

// The colour dialog is not a request in the table, so GCOL can use one script line more than
// requestsOf shows.
bool asksColourDialog(const std::string& command) { return command == "GCOL"; }

// The first matching entry wins. A result of 0 means either no match or a layer whose number is 0.
int16_t layerNr(const Drawing& dwg, const std::string& name, bool caseSensitive) {
  for (const LayerEntry& l : dwg.layers)
    if (namesEqual(l.name, name, caseSensitive)) return l.nr;
  return 0;
}

// Answers are stored before the action, so a command cancelled midway leaves its earlier ones in
// the slots for whichever command shares them. GVD, GCOL and GCOLE share VarName; C2LS and LS2LW
// share MatchVal.
Outcome run(Drawing& dwg, Slots& s, const Env& env, const std::string& cmd,
            const std::vector<std::string>& lines) {
  Outcome out;
  if (cmd == "UNDO") {
    if (!dwg.undo.empty()) {
      Drawing point = dwg.undo.back();
      // The point is popped before the history is copied into it, so a second UNDO goes one step
      // further back. With no points left, UNDO changes nothing.
      dwg.undo.pop_back();
      point.undo = dwg.undo;
      point.vars = dwg.vars;
      dwg = point;
    }
    return out;
  }
  auto it = requestTable().find(cmd);
  if (it == requestTable().end()) {
    out.known = false;
    return out;
  }
  const std::vector<Request>& reqs = it->second;

  // The handler of SETUNITS fills its slot from the drawing before asking.
  if (cmd == "SETUNITS") s.UnitVal = dwg.inchPerUnit;

  std::vector<Answer> got;
  for (const Request& r : reqs) {
    // Counted before the answer is read, so a cancelled request is included.
    out.asked++;
    // Running out of lines cancels just as ESC does, except that ESC uses up a line.
    if ((size_t)out.linesUsed >= lines.size()) {
      out.cancelled = true;
      return out;
    }
    const std::string& line = lines[out.linesUsed++];
    if (line == "ESC") {
      out.cancelled = true;
      return out;
    }
    Answer a = decode(dwg, env, r.subKind, line);
    // The host stores the answer in the request's destination at once.
    size_t k = got.size();
    if (cmd == "FS2FS" || cmd == "FSN2FSN") (k == 0 ? s.FromFill : s.ToFill) = a.i;
    else if (cmd == "C2LW") { if (k == 0) s.LwColor = a.i; else s.NewWidth = a.bits; }
    else if (cmd == "C2LS") (k == 0 ? s.MatchVal : s.NewLStyle) = a.i;
    else if (cmd == "FS2L") (k == 0 ? s.FsFill : s.FsLayer) = a.i;
    else if (cmd == "ADDLAYER") s.LayerName = a.text;
    else if (cmd == "MPOLY2L") s.MpLayer = a.i;
    else if (cmd == "LS2LW") { if (k == 0) s.MatchVal = a.i; else s.NewWidth = a.bits; }
    else if (cmd == "L2LW") { if (k == 0) s.LwLayer = a.i; else s.NewWidth = a.bits; }
    else if (cmd == "SETUNITS") s.UnitVal = a.bits;
    else if (cmd == "STRFACT") {
      if (k == 0) {
        s.StretchVal = a.bits;
      } else {
        // The host makes the selection the user answers with.
        dwg.selection.clear();
        // Ids that are not in the drawing are dropped. Cancelling at this request leaves the
        // previous selection as it was.
        for (const Entity& e : dwg.entities)
          if (a.all || std::count(a.ids.begin(), a.ids.end(), e.id)) dwg.selection.insert(e.id);
      }
    }
    else if (cmd == "GVD") { if (k == 0) s.VarName = a.text; else if (k == 1) s.Decimals = a.i; else s.GvdValue = a.bits; }
    else if (cmd == "GDATE") s.DateVar = a.text;
    else if (cmd == "SETPICKA") s.PickAp = a.i;
    else if (cmd == "GCOL") s.VarName = a.text;
    else if (cmd == "GCOLE") { if (k == 0) s.VarName = a.text; else s.PickedEnt = a.picked; }
    got.push_back(a);
  }

  // The action, with the slots as they now stand.
  auto widen = [](auto v) { return (int32_t)v; };
  // Matching compares the full 32-bit slot, while storing cuts to 16 bits: 65537 as the "from"
  // style matches no 16-bit style, but as the "to" style it writes 1.
  if (cmd == "FS2FS" || cmd == "FSN2FSN") {
    scanAll(dwg, [&](const Entity& e) { return widen(e.fstyle) == s.FromFill; },
            [&](Entity& e) { e.fstyle = low16(s.ToFill); });
  } else if (cmd == "C2LW") {
    scanAll(dwg, [&](const Entity& e) { return widen(e.color) == s.LwColor; },
            [&](Entity& e) { e.lwidth = s.NewWidth; });
  } else if (cmd == "C2LS") {
    scanAll(dwg, [&](const Entity& e) { return widen(e.color) == s.MatchVal; },
            [&](Entity& e) { e.lstyle = low16(s.NewLStyle); });
  } else if (cmd == "LS2LW") {
    scanAll(dwg, [&](const Entity& e) { return widen(e.lstyle) == s.MatchVal; },
            [&](Entity& e) { e.lwidth = s.NewWidth; });
  } else if (cmd == "L2LW") {
    scanAll(dwg, [&](const Entity& e) { return widen(e.layer) == s.LwLayer; },
            [&](Entity& e) { e.lwidth = s.NewWidth; });
  } else if (cmd == "FS2L") {
    scanAll(dwg, [&](const Entity& e) { return widen(e.fstyle) == s.FsFill; },
            [&](Entity& e) { e.layer = low16(s.FsLayer); });
  } else if (cmd == "MPOLY2L") {
    scanAll(dwg, [&](const Entity& e) { return e.type == TYPE_MPOLY; },
            [&](Entity& e) { e.layer = low16(s.MpLayer); });
  } else if (cmd == "ADDLAYER") {
    bool cs = env.layerNamesCaseSensitive;
    // Since 0 also stands for a layer numbered 0, MERGE needs its own test by name.
    if (layerNr(dwg, s.LayerName, cs) == 0 && s.LayerName != "MERGE" && s.LayerName.size() <= 255) {
      LayerEntry l;
      // The entry's size follows its name: "ABC" gives 14, and blkSize grows by the same amount.
      l.size = (uint32_t)s.LayerName.size() + 11;
      l.nr = dwg.nextNr;
      l.flags = 0;
      l.aux = -1;
      l.name = s.LayerName;
      dwg.layers.push_back(l);
      dwg.blkSize += l.size;
      dwg.nextNr = (int16_t)(uint16_t)(dwg.nextNr + 1);
      // The new layer is made current, then the one current before is put
      // back: CurLayer ends as it was.
    }
  } else if (cmd == "FIXLAYER") {
    fixLayer(dwg);
  } else if (cmd == "FONTARIAL") {
    // Cleared before the undo point is made, so UNDO brings back an empty selection. STRFACT
    // instead marks with the user's selection in place.
    dwg.selection.clear();
    markUndo(dwg);
    scanAll(dwg, [&](const Entity& e) { return e.type == TYPE_TEXT; },
            [&](Entity& e) {
              dwg.selection.insert(e.id);
              e.font = 0;
            });
  } else if (cmd == "STRFACT") {
    markUndo(dwg);
    float f = bitsFloat(s.StretchVal);
    scanAll(dwg,
            [&](const Entity& e) {
              if (e.type != TYPE_TEXT || !dwg.selection.count(e.id)) return false;
              float x = bitsFloat(e.stretch);
              // Not the same as x != f: when either is NaN both comparisons are false, and the
              // entity keeps its stretch.
              return x < f || x > f;
            },
            [&](Entity& e) { e.stretch = s.StretchVal; });
  } else if (cmd == "DELNOTES") {
    dwg.selection.clear();
    markUndo(dwg);
    std::vector<Entity> kept;
    for (const Entity& e : dwg.entities)
      if (e.type != TYPE_NOTE) kept.push_back(e);
    dwg.entities = kept;
  } else if (cmd == "SETUNITS") {
    dwg.inchPerUnit = s.UnitVal;
  } else if (cmd == "SETPICKA") {
    if (env.hasSetPickA) out.events.push_back("SetPickA " + std::to_string(s.PickAp));
    else out.events.push_back("ErrorBox " + quoted("You need to update your CAD_program to use this command"));
  } else if (cmd == "GVD") {
    // Only the low byte of Decimals counts: 256 asks for 0 decimals, -1 for 255. Without a
    // formatter the variable is still set, to an empty text.
    std::string text = env.formReal ? env.formReal(bitsFloat(s.GvdValue), (uint8_t)(uint32_t)s.Decimals) : "";
    setVar(dwg, out, s.VarName, text);
  } else if (cmd == "GDATE") {
    setVar(dwg, out, s.DateVar, utcDate(env.utcNow));
  } else if (cmd == "GCOL") {
    int32_t colour = -1;
    if ((size_t)out.linesUsed < lines.size()) {
      const std::string& line = lines[out.linesUsed++];
      if (line != "ESC" && !parseInt(line, &colour)) colour = -1;
    }
    // ESC, a missing line, unreadable text and a negative number all end here. The current colour
    // may itself be negative and is then given as it stands, such as "-2".
    if (colour < 0) colour = dwg.curColor;
    setVar(dwg, out, s.VarName, std::to_string(colour));
  } else if (cmd == "GCOLE") {
    // Neither a pick of 0 nor an id absent from the drawing sets the variable, though the slots
    // keep the name and the pick.
    if (s.PickedEnt != 0) {
      const Entity* e = dwg.find(s.PickedEnt);
      if (e) setVar(dwg, out, s.VarName, std::to_string((unsigned)e->color));
    }
  }
  return out;
}

}  // namespace model
