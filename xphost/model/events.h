// What a session does, as data: each line the host shows, each change of
// the drawing, each warning and error is an event.  The session records
// them; the transcript, the summary of a run and the report page are made
// from them (eventLine is the one place an event becomes a line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xphost/base/error_at.h"

namespace xphost {

// One field of an entity record: its name, and its value before and after
// as text.  "host bytes" (any byte that belongs to the host) has no values.
struct FieldChange {
  std::string field, before, after;
};

// A value of the drawing that the DXF file it is written to cannot hold.
struct DxfWarning {
  enum class Kind : uint8_t {
    NotWritten,        // the file keeps what it had
    WrittenOtherwise,  // the file holds the nearest value it can
    Recovered,         // the file read was damaged: `message` says what was mended ("PATH:LINE: recovered: ...")
  };
  Kind kind = Kind::NotWritten;
  std::string message;
  std::vector<int32_t> ids;     // the entities it concerns
  std::vector<int32_t> layers;  // the layers (numbers) it concerns
  std::vector<std::string> handles = {};  // beside `ids`: each one's DXF handle, or none
};

struct Event {
  enum class Kind : uint8_t {
    Typed,       // what the session typed: a command or an answer (`text`)
    Said,        // any other line of the host (`text`)
    Changed,     // entity `id` changed: `fields`
    Added,       // entity `id` added, of type `text`
    Erased,      // entity `id` erased, of type `text`
    LayerAdded,  // layer number `id` added: `text` (number, name, flags)
    Altered,     // the layer table or the header changed otherwise (`text`)
    Warning,     // an error box the plug-in showed (`text`)
    DxfWarning,  // `dxf`
    Error,       // a host error or a refusal (`error`)
    Written,     // the drawing was written to `text`
    Unchanged,   // command `text` changed nothing; `reason` says why, where the host knows
  };
  Kind kind = Kind::Said;
  int32_t id = 0;
  std::string handle;  // the DXF handle of entity `id`, where it has one
  std::string text;
  std::string reason;
  // Altered: what follows from the lines before it (the layer counter
  // moving as layers are added, removed or renumbered), not a change of
  // its own.
  bool follows = false;
  std::vector<FieldChange> fields;
  xphost::DxfWarning dxf;
  ErrorAt error;

  static Event line(Kind kind, std::string text) {
    Event e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
  }
};

// An entity as the host names it: "#ID", or "#ID (handle H)" for an entity
// of a DXF file.
std::string entityName(int32_t id, const std::string& handle);

// The transcript line of an event; empty for one that has none (Written).
std::string eventLine(const Event& e);

}  // namespace xphost
