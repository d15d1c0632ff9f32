// Sessions: lines that name commands (the plug-in's and the host's own:
// INFO, UNDO, LIST, LAYERS, VARS, HELP) and the answers to requests, from
// a script, a queue or a person; the transcript and the host errors.  The
// session knows the drawing model and, through `Commands`, what the host
// runs; it knows nothing of files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/xprecords.h"
#include "xphost/model/model.h"

namespace xphost {

// Where the lines of a session come from: a script, or a person.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line that is not blank, with its number; false at the end.
  // `prompt` is what the host shows before the line.  The session skips
  // the comments among them (see isComment).
  virtual bool next(const std::string& prompt, std::string* line, int* lineNo) = 0;
  // A person is asked again after a wrong answer; a script fails.
  virtual bool interactive() const { return false; }
};

// What a session runs: the plug-in's commands, through the host.
class Commands {
 public:
  virtual ~Commands() = default;
  virtual std::vector<std::string> commandNames() const = 0;
  virtual bool loaded() const = 0;
  // Runs slot `slot` (1 is the first command) to its end; host errors go
  // to the session.
  virtual void runSlot(int slot, const std::string& name) = 0;
  virtual void runInfoEntry() = 0;
};

// A line whose first non-blank character is `#` is a comment, except, with
// a request pending (`answering`), one where a digit follows the `#`: that
// is an answer, an entity id written `#7`.
bool isComment(const std::string& line, bool answering);

class Session {
 public:
  Session(Drawing& drawing, Commands& commands);

  // --- Output --------------------------------------------------------------
  // Records an event: kept (keepTranscript), its line handed to onLine,
  // the event to onEvent.
  void record(Event e);
  // A transcript line: 't' the host's, 'a' what the session typed.
  void say(const std::string& line, char kind = 't');
  // A host error, kept with the session line's number.
  void hostError(const std::string& msg);
  // A setting of the host changed (the pick aperture): the running
  // command changed something, though not the drawing.
  void settingChanged() { settingChanged_ = true; }
  const std::vector<Event>& events() const { return events_; }
  // The transcript: the lines of the events kept.
  std::vector<std::string> transcript() const;
  void clearTranscript() { events_.clear(); }
  // The host errors as "line N: message" (or the message alone).
  std::vector<std::string> errors() const;
  // The first host error since the last session or command began.
  const ErrorAt* firstError() const { return errors_.empty() ? nullptr : &errors_.front(); }
  void clearErrors() { errors_.clear(); }
  // Called with each line as it is made (see Host::onLine).
  std::function<void(char kind, const std::string& line)>* onLine = nullptr;
  // Called with each event as it is made (see Host::onEvent).
  std::function<void(const Event& e)>* onEvent = nullptr;
  // Keep events (false: they only go to onLine and onEvent).
  bool keepTranscript = true;

  // --- Running -------------------------------------------------------------
  bool runScript(const std::string& script, std::string* err);
  bool runSession(LineSource& source, std::string* err);
  // One command by name, its answers from `answers` (an empty queue
  // cancels a request).  False with the first host error.
  bool runCommand(const std::string& name, std::deque<std::string>& answers, std::string* err);
  bool runInfo();
  // The line the session is at (0 outside a source).
  int line() const { return line_; }
  bool interactive() const { return source_ && source_->interactive(); }

  // --- Requests --------------------------------------------------------------
  // Takes the answer of a request from the session's lines, stores it and
  // shows it; the abort code (1: cancelled).
  int32_t ask(const DataReq* req);
  // Stores an answer line in a request's destination; false with a message.
  bool store(const DataReq* req, const std::string& line, int32_t* abort, std::string* err);
  // The colour dialog: a colour number, -1 for none.
  int32_t askColor();
  // Refuses a new layer's name (an answer to a request with the layer-name
  // flag) for which it gives a reason; set by whoever knows where the
  // drawing goes (a DXF file's encoding).  Empty: every name is taken.
  std::function<std::string(const std::string& name)> layerNameProblem;
  // Why command `name` changed nothing, where whoever runs the session
  // knows (the drawing's file format): empty for no reason given.
  std::function<std::string(const std::string& name)> unchangedReason;
  // Called with each request as it is asked, before its answer is taken;
  // null for the colour dialog.  `prompt` is the formed prompt.
  std::function<void(const DataReq* req, const std::string& prompt)> onAsk;

 private:
  bool runLine(const std::string& line);
  bool runCommandSlot(int slot, const std::string& name);
  bool runInfoLine();
  bool runUndo();
  void report();
  void list(const std::string& what);
  bool substitute(const std::string& in, std::string* out, std::string* err) const;

  Drawing& d_;
  Commands& cmds_;
  LineSource* source_ = nullptr;
  int line_ = 0;
  std::vector<ErrorAt> errors_;
  std::vector<Event> events_;
  // A new layer's name answered in the running command that names a layer
  // the drawing has.
  std::string existingLayer_;
  bool settingChanged_ = false;
};

}  // namespace xphost
