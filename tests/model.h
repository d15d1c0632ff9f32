// An executable model of Dorna's 19 commands, for the conformance tests.
//
// The model knows the drawing only as the fields the commands read and
// write, the layer table as its entries, the header as its three fields,
// and the macro variables as a map.  Running a command takes the answers a
// user gives to its requests, in order ("ESC" cancels one, and running out
// of answers cancels the pending request, as the host does when a session
// ends), and gives the drawing, layer table, header, macro variables and
// value slots after it.  It is written from what the commands are meant to
// do, never from the plug-in's code, so that a test can hold the two side
// by side.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace model {

enum : uint8_t { TYPE_TEXT = 5, TYPE_MPOLY = 0x11, TYPE_NOTE = 0x81 };

struct Entity {
  int id = 0;
  uint8_t type = 0;
  uint8_t color = 0;
  int16_t layer = 0;
  int16_t lstyle = 0;
  int16_t fstyle = 0;
  uint32_t lwidth = 0;   // the 4 bytes as stored
  uint16_t font = 0;     // texts only
  uint32_t stretch = 0;  // texts only: the bits of a single-precision real
  bool operator==(const Entity&) const = default;
};

struct LayerEntry {
  uint32_t size = 0;  // EntrySize
  int16_t nr = 0;
  uint16_t flags = 0;
  int16_t aux = -1;
  std::string name;
  bool operator==(const LayerEntry&) const = default;
};

struct Drawing {
  std::vector<Entity> entities;  // in drawing order
  int16_t curColor = 0;
  int16_t curLayer = 0;
  uint32_t inchPerUnit = 0;
  uint32_t blkSize = 0;
  int16_t nextNr = 0;
  std::vector<LayerEntry> layers;  // in table order
  std::map<std::string, std::string> vars;
  std::set<int> selection;  // entity ids
  // The host's undo points: the drawing as it stood at each MarkUndo (its
  // macro variables aside), the last one last.  The host command UNDO goes
  // back to the last one and drops it.
  std::vector<Drawing> undo;

  const Entity* find(int id) const;
};

// The plug-in's value slots, with their values at load.  PickedEnt is kept
// as the id of the picked entity, 0 for null.
struct Slots {
  int32_t FromFill = 0, ToFill = 0, LwColor = 0, MatchVal = 0;
  uint32_t NewWidth = 0;
  int32_t NewLStyle = 0, FsFill = 0, FsLayer = 0, MpLayer = 0, LwLayer = 0;
  std::string LayerName;
  uint32_t UnitVal = 0;
  uint32_t StretchVal = 0x3F800000;  // 1.0f
  int32_t PickAp = 0;
  std::string VarName, DateVar;
  int32_t Decimals = 0;
  uint32_t GvdValue = 0;
  int PickedEnt = 0;
  bool operator==(const Slots&) const = default;
};

// What the host does that the commands depend on.
struct Env {
  bool hasSetPickA = true;
  // Seconds since 1970 in UTC: the clock GDATE reads.
  int64_t utcNow = 0;
  // The host's FormSt for one real of item type 9 with a decimals byte.
  std::function<std::string(float value, uint8_t decimals)> formReal;
  // Whether GetLayerNr compares names with regard to case.
  bool layerNamesCaseSensitive = true;
};

// One request of a command, as the host sees it.
struct Request {
  uint32_t subKind;
  std::string prompt;  // the template, before the host forms it
};

// The 19 commands in the order of the command table.
const std::vector<std::string>& commandNames();
// The requests a command asks, in order, when none is cancelled; the
// colour dialog of GCOL is not a request and is not listed.
const std::vector<Request>& requestsOf(const std::string& command);
// Whether the command reads a colour from the host's dialog after its
// requests (GCOL).
bool asksColourDialog(const std::string& command);

struct Outcome {
  bool known = true;    // a command of the model
  int asked = 0;        // requests asked
  bool cancelled = false;
  int linesUsed = 0;    // answers consumed, the colour dialog's included
  // Calls of SetVar, SetPickA and ErrorBox, in the host's trace format.
  std::vector<std::string> events;
};

// Runs one command, or the host command UNDO.  `answers` are the session
// lines that follow the command's name; the outcome says how many it used.
Outcome run(Drawing& dwg, Slots& slots, const Env& env, const std::string& command,
            const std::vector<std::string>& answers);

// GetLayerNr as the host gives it: the number of the first entry with the
// name, 0 when none has it.
int16_t layerNr(const Drawing& dwg, const std::string& name, bool caseSensitive);

// Helpers for answers: a real's bits and back.
uint32_t floatBits(float f);
float bitsFloat(uint32_t b);

}  // namespace model
