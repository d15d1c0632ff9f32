/*
 * Copies a host's drawing into the model's fields, names the first place where two such drawings
 * differ, and makes up random sessions of commands with their answers. A session grows one step at
 * a time: a step is drawn from the entities and layers the model holds, then run on the model, so
 * the next step's answers refer to what is there by then. The host is used only to load and read
 * the starting drawing. The undo points of a Drawing are neither filled in nor compared here.
 */
#include "tests/model_host.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace model {

Drawing fromHost(xphost::Host& h) {
  Drawing d;
  for (int id : h.entityIds()) {
    const uint8_t* e = h.entity(id);
    Entity m;
    m.id = id;
    m.type = (uint8_t)get1(e + ENT_ETYPE);
    m.color = (uint8_t)get1(e + ENT_COLOR);
    m.layer = (int16_t)get2s(e + ENT_LAYER);
    m.lstyle = (int16_t)get2s(e + ENT_LSTYLE);
    m.fstyle = (int16_t)get2s(e + ENT_FSTYLE);
    // Taken as raw bits, so two widths match only when their stored bytes do, with no rounding in
    // between.
    m.lwidth = get4(e + ENT_LWIDTH);
    // For other types font and stretch stay 0, as in a fresh Entity, so comparing whole entities
    // does not bring in bytes that are not a text's.
    if (m.type == TYPE_TEXT) {
      m.font = (uint16_t)get2u(e + TXT_FONT);
      m.stretch = get4(e + TXT_STRETCH);
    }
    d.entities.push_back(m);
  }
  const uint8_t* hdr = h.header();
  d.curColor = (int16_t)get2s(hdr + HDR_CURCOLOR);
  d.curLayer = (int16_t)get2s(hdr + HDR_CURLAYER);
  d.inchPerUnit = get4(hdr + HDR_INCHPERUNIT);
  const uint8_t* b = h.layerBlock();
  d.blkSize = get4(b + LBLK_SIZE);
  d.nextNr = (int16_t)get2s(b + LBLK_NEXTNR);
  // Entries vary in length: each begins with its own size, which is also the step to the next, and
  // a size of 0 ends the table. The bound is tested first, so the size itself is not read beyond
  // the block.
  for (uint32_t at = LBLK_ENTRIES; at + 4 <= d.blkSize && get4(b + at) != 0; at += get4(b + at)) {
    LayerEntry l;
    l.size = get4(b + at + LENT_SIZE);
    l.nr = (int16_t)get2s(b + at + LENT_NR);
    l.flags = (uint16_t)get2u(b + at + LENT_FLAGS);
    l.aux = (int16_t)get2s(b + at + LENT_AUX);
    const char* name = reinterpret_cast<const char*>(b + at + LENT_NAME);
    // The name fills the rest of the entry and may lack a terminating zero, so its length is
    // capped. An entry no longer than LENT_NAME gives an empty name; without that test the
    // unsigned subtraction would wrap to a huge cap.
    l.name.assign(name, strnlen(name, l.size > LENT_NAME ? l.size - LENT_NAME : 0));
    d.layers.push_back(l);
  }
  d.vars = h.vars();
  for (int id : h.selection()) d.selection.insert(id);
  return d;
}

namespace {

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string describe(const Entity& e) {
  std::ostringstream o;
  o << "#" << e.id << " type " << (int)e.type << " color " << (int)e.color << " layer " << e.layer << " lstyle "
    << e.lstyle << " fstyle " << e.fstyle << " lwidth " << hex(e.lwidth);
  if (e.type == TYPE_TEXT) o << " font " << e.font << " stretch " << hex(e.stretch);
  return o.str();
}

std::string describe(const LayerEntry& l) {
  std::ostringstream o;
  o << "\"" << l.name << "\" nr " << l.nr << " flags " << hex(l.flags) << " aux " << l.aux << " size " << l.size;
  return o.str();
}

}  // namespace

// Each pair of lists is compared by length before its elements, so that one index serves both.
// Elements are compared by position: the same entities in another order count as a difference.
std::string difference(const Drawing& want, const Drawing& got) {
  if (want.entities.size() != got.entities.size())
    return "entities: expected " + std::to_string(want.entities.size()) + ", got " +
           std::to_string(got.entities.size());
  for (size_t i = 0; i < want.entities.size(); i++)
    if (!(want.entities[i] == got.entities[i]))
      return "entity " + std::to_string(i) + ": expected " + describe(want.entities[i]) + ", got " +
             describe(got.entities[i]);
  if (want.curColor != got.curColor) return "CurColor: expected " + std::to_string(want.curColor) + ", got " + std::to_string(got.curColor);
  if (want.curLayer != got.curLayer) return "CurLayer: expected " + std::to_string(want.curLayer) + ", got " + std::to_string(got.curLayer);
  if (want.inchPerUnit != got.inchPerUnit) return "InchPerUnit: expected " + hex(want.inchPerUnit) + ", got " + hex(got.inchPerUnit);
  if (want.blkSize != got.blkSize) return "BlkSize: expected " + std::to_string(want.blkSize) + ", got " + std::to_string(got.blkSize);
  if (want.nextNr != got.nextNr) return "NextNr: expected " + std::to_string(want.nextNr) + ", got " + std::to_string(got.nextNr);
  if (want.layers.size() != got.layers.size())
    return "layer entries: expected " + std::to_string(want.layers.size()) + ", got " + std::to_string(got.layers.size());
  for (size_t i = 0; i < want.layers.size(); i++)
    if (!(want.layers[i] == got.layers[i]))
      return "layer entry " + std::to_string(i) + ": expected " + describe(want.layers[i]) + ", got " +
             describe(got.layers[i]);
  if (want.selection != got.selection) {
    std::string w, g;
    for (int id : want.selection) w += " #" + std::to_string(id);
    for (int id : got.selection) g += " #" + std::to_string(id);
    return "selection: expected" + (w.empty() ? std::string(" none") : w) + ", got" + (g.empty() ? std::string(" none") : g);
  }
  if (want.vars != got.vars) {
    for (const auto& [k, v] : want.vars) {
      auto it = got.vars.find(k);
      if (it == got.vars.end()) return "variable " + k + ": expected \"" + v + "\", not set";
      if (it->second != v) return "variable " + k + ": expected \"" + v + "\", got \"" + it->second + "\"";
    }
    // Each expected variable was found with its value, so the maps can only differ by extra names
    // in `got`.
    return "a variable was set that the model does not set";
  }
  return "";
}

std::string script(const std::vector<Step>& steps) {
  std::string s;
  for (const Step& st : steps) {
    s += st.cmd + "\n";
    for (const std::string& l : st.lines) s += l + "\n";
  }
  return s;
}

// The facts answers are drawn from, as the drawing now stands.
static xphost::gen::Facts factsOf(const Drawing& d, const xphost::gen::Facts& initial) {
  // Starts from the initial facts so that those a command's effects are not tracked for here are
  // kept; ids and layers are replaced, as they may have changed since.
  xphost::gen::Facts f = initial;
  f.ids.clear();
  for (const Entity& e : d.entities) f.ids.push_back(e.id);
  f.layerNrs.clear();
  f.layerNames.clear();
  for (const LayerEntry& l : d.layers) {
    f.layerNrs.push_back(l.nr);
    f.layerNames.push_back(l.name);
  }
  return f;
}

Step randomStep(xphost::gen::Rng& rng, const Drawing& d, const xphost::gen::Facts& facts) {
  Step st;
  st.cmd = rng.chance(8) ? "UNDO" : rng.pick(commandNames());
  const std::vector<Request>& reqs = requestsOf(st.cmd);
  // -1 means no cancel, since no request has that index. With three requests the cancel falls on
  // 0, 1 or 2; the test for an empty list keeps the range from running backwards.
  int cancelAt = rng.chance(25) && !reqs.empty() ? (int)rng.range(0, (int64_t)reqs.size() - 1) : -1;
  xphost::gen::Facts f = factsOf(d, facts);
  for (int i = 0; i < (int)reqs.size(); i++) {
    if (i == cancelAt) {
      st.lines.push_back("ESC");
      return st;
    }
    uint32_t flags = reqs[i].subKind == 2 ? (st.cmd == "ADDLAYER" ? 0x80000u : 0x1000u) : 0u;
    st.lines.push_back(xphost::gen::answer(rng, reqs[i].subKind, flags, f));
  }
  // The dialog follows the requests, so a cancelled step, which has returned above, must not carry
  // a colour: that line would be read as the next command.
  if (asksColourDialog(st.cmd)) st.lines.push_back(xphost::gen::colourAnswer(rng, f));
  return st;
}

bool randomSession(xphost::gen::Rng& rng, const std::string& dwg, const xphost::gen::Facts& facts,
                   std::vector<Step>* steps, std::string* err) {
  // The drawing as a host holds it; no plug-in is needed to read it.
  xphost::Host probe;
  if (!probe.loadDrawing(dwg, err)) return false;
  Drawing m = fromHost(probe);
  Slots slots;
  // The clock is pinned at 0, so a session does not depend on when it is made.
  Env env = hostEnv(0, true);
  int length = (int)rng.range(3, 14);
  for (int i = 0; i < length; i++) {
    steps->push_back(randomStep(rng, m, facts));
    // Must run before the next step is drawn, or its answers could name entities and layers as
    // they were before this command.
    run(m, slots, env, steps->back().cmd, steps->back().lines);
  }
  return true;
}

Env hostEnv(int64_t utcNow, bool hasSetPickA) {
  Env env;
  env.hasSetPickA = hasSetPickA;
  env.utcNow = utcNow;
  env.formReal = [](float f, uint8_t decimals) {
    // FORM_DEC_DEFAULT is a marker and not a number of decimals, so it is sorted out before the
    // byte is used as one.
    return decimals == FORM_DEC_DEFAULT ? xphost::floatText(f) : xphost::floatFixed(f, decimals);
  };
  return env;
}

}  // namespace model
