// Sessions: commands, host commands, answers, the transcript.
#include "xphost/runtime/session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xphost/base/text.h"
#include "xphost/runtime/host.h"

namespace xphost {

namespace {

// Reads lines from a source and runs them as host commands or plug-in commands, and turns further
// lines of the same source into answers. runSession passes a line to runLine, which for a plug-in
// command reaches runCommandSlot; while the handler runs, ask and askColor take the following
// lines from source_, so the answers stand right after their command. Output becomes events in
// record, which feeds the callbacks and the transcript. The errors_ list steers control: its first
// entry stops a script, while an interactive session clears it and goes on. Drawing changes lie
// between beginCommand and endCommand, which supply the list of changes to report.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) a++;
  while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

// The whole string has to be a decimal number: "12x" stops at the x and fails. 2147483648 fits a
// long long but not the 32-bit range, so it fails too. On failure v is left as it was.
bool parseInt32(const std::string& s, int32_t* v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (errno || *end || n < INT32_MIN || n > INT32_MAX) return false;
  *v = (int32_t)n;
  return true;
}

bool parseFloat(const std::string& s, float* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  float f = std::strtof(s.c_str(), &end);
  if (*end) return false;
  // Overflow is refused and underflow is not: "1e60" becomes infinity with ERANGE and fails, while
  // a value too small for a float is taken as the zero or tiny number strtof gives.
  if (errno == ERANGE && std::isinf(f)) return false;
  *v = f;
  return true;
}

const char* subKindName(uint32_t sub) {
  switch (sub) {
    case REQ_REAL: return "a real";
    case REQ_STRING: return "a text";
    case REQ_SELECT: return "a selection";
    case REQ_PICK: return "an entity";
    case REQ_INT: return "an integer";
    case REQ_HOSTVAL: return "a real";
    case REQ_COLOR: return "a colour number";
    case REQ_LAYER: return "a layer number or name";
    case REQ_LSTYLE: return "a line style number";
    case REQ_FSTYLE: return "a fill style number";
  }
  return "?";
}

// The longest text a sub-kind 2 request takes, by its flags.
uint32_t maxText(uint32_t flags) { return flags & REQF_LAYERNAME ? 255 : 127; }

class ScriptSource : public LineSource {
 public:
  explicit ScriptSource(const std::string& text) {
    size_t p = 0;
    int no = 0;
    // The comparison includes the end so that a last line without a newline is handled like the
    // others; p then becomes size + 1 and the loop stops.
    while (p <= text.size()) {
      size_t q = text.find('\n', p);
      if (q == std::string::npos) q = text.size();
      std::string l = text.substr(p, q - p);
      // Scripts with CR LF line ends lose the CR here.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      no++;
      if (!trim(l).empty()) lines_.emplace_back(no, l);
      p = q + 1;
    }
  }
  bool next(const std::string&, std::string* line, int* lineNo) override {
    if (at_ >= lines_.size()) return false;
    *lineNo = lines_[at_].first;
    *line = lines_[at_].second;
    at_++;
    return true;
  }

 private:
  std::vector<std::pair<int, std::string>> lines_;
  size_t at_ = 0;
};

// Takes answers from the caller's own queue by reference, so those used up are gone and any left
// over remain for the next command. The line number is 0, which keeps line numbers out of the
// errors.
class QueueSource : public LineSource {
 public:
  explicit QueueSource(std::deque<std::string>& q) : q_(q) {}
  bool next(const std::string&, std::string* line, int* lineNo) override {
    if (q_.empty()) return false;
    *line = q_.front();
    q_.pop_front();
    *lineNo = 0;
    return true;
  }

 private:
  std::deque<std::string>& q_;
};

// A NUL in an answer would end it early in the destination: refused.
bool refuseNul(const std::string& text, std::string* err) {
  // A true result means refused. The position in the message counts from 1.
  size_t nul = text.find('\0');
  if (nul == std::string::npos) return false;
  *err = "the answer holds a NUL (byte 0) at character " + std::to_string(nul + 1) + ": " + quoted(text);
  return true;
}

bool isAll(const std::string& s) { return asciiUpper(s) == "ALL"; }
bool isNone(const std::string& s) { return asciiUpper(s) == "NONE"; }

}  // namespace

bool isComment(const std::string& line, bool answering) {
  size_t a = line.find_first_not_of(" \t\r\f\v");
  if (a == std::string::npos || line[a] != '#') return false;
  // While a request is open, # followed by a digit is an entity id: "#12" is then an answer,
  // though between commands it is a comment. "# 12" is a comment in both places.
  return !(answering && a + 1 < line.size() && std::isdigit((unsigned char)line[a + 1]));
}

Session::Session(Drawing& drawing, Commands& commands) : d_(drawing), cmds_(commands) {}

// ---------------------------------------------------------------------------
// Output.

void Session::record(Event e) {
  // A DXF drawing's entities are named with their handles too.
  if (e.kind == Event::Kind::Changed || e.kind == Event::Kind::Added || e.kind == Event::Kind::Erased) {
    // A handle the caller has already filled in is kept.
    if (e.handle.empty()) e.handle = d_.handleOf(e.id);
  } else if (e.kind == Event::Kind::DxfWarning && e.dxf.handles.empty()) {
    for (int32_t id : e.dxf.ids) e.dxf.handles.push_back(d_.handleOf(id));
    // The handles run parallel to the ids, with empty strings where an entity has none. If none of
    // them has one, the list is emptied, so the event looks like one from a drawing without
    // handles.
    bool any = false;
    for (const std::string& h : e.dxf.handles) any = any || !h.empty();
    if (!any) e.dxf.handles.clear();
  }
  if (onLine && *onLine) {
    std::string line = eventLine(e);
    // Written events produce no line here or in transcript, though onEvent and the stored events
    // still get them.
    if (e.kind != Event::Kind::Written) (*onLine)(e.kind == Event::Kind::Typed ? 'a' : 't', line);
  }
  if (onEvent && *onEvent) (*onEvent)(e);
  // The event is moved away, so this has to come after both callbacks.
  if (keepTranscript) events_.push_back(std::move(e));
}

void Session::say(const std::string& line, char kind) {
  record(Event::line(kind == 'a' ? Event::Kind::Typed : Event::Kind::Said, line));
}

void Session::hostError(const std::string& msg) {
  Event e;
  e.kind = Event::Kind::Error;
  e.error = {"", line_ > 0 ? line_ : 0, msg};
  // Errors are kept even when the transcript is not, because the running methods decide from this
  // list whether to go on.
  errors_.push_back(e.error);
  record(std::move(e));
}

std::vector<std::string> Session::transcript() const {
  std::vector<std::string> lines;
  lines.reserve(events_.size());
  for (const Event& e : events_)
    if (e.kind != Event::Kind::Written) lines.push_back(eventLine(e));
  return lines;
}

std::vector<std::string> Session::errors() const {
  std::vector<std::string> v;
  for (const ErrorAt& e : errors_) v.push_back(errorText(e));
  return v;
}

// ---------------------------------------------------------------------------
// Running.

bool Session::runCommand(const std::string& name, std::deque<std::string>& answers, std::string* err) {
  QueueSource q(answers);
  LineSource* saved = source_;
  source_ = &q;
  errors_.clear();
  line_ = 0;
  auto names = cmds_.commandNames();
  bool found = false;
  for (size_t i = 0; i < names.size() && !found; i++)
    if (names[i] == name) {
      found = true;
      // Slots count from 1, as slot 0 is the information entry.
      runCommandSlot((int)i + 1, names[i]);
    }
  if (!found) hostError("unknown command \"" + name + "\"");
  source_ = saved;
  if (errors_.empty()) return true;
  *err = errorText(errors_.front());
  return false;
}

bool Session::runInfo() {
  errors_.clear();
  line_ = 0;
  runInfoLine();
  return errors_.empty();
}

bool Session::runScript(const std::string& script, std::string* err) {
  ScriptSource src(script);
  return runSession(src, err);
}

bool Session::runSession(LineSource& source, std::string* err) {
  LineSource* saved = source_;
  source_ = &source;
  errors_.clear();
  std::string line;
  int no = 0;
  bool ok = true;
  while (source.next("xphost> ", &line, &no)) {
    line_ = no;
    if (isComment(line, false)) continue;
    // A person ends the session with QUIT, in any case, like any command.
    if (source.interactive() && asciiUpper(trim(line)) == "QUIT") break;
    runLine(trim(line));
    // The list decides, not the result of runLine. An interactive session has already shown the
    // error, so it clears the list and reads on; a script returns its first error, and the lines
    // after it are not run.
    if (!errors_.empty()) {
      if (source.interactive()) {
        errors_.clear();
        continue;
      }
      *err = errorText(errors_.front());
      ok = false;
      break;
    }
  }
  source_ = saved;
  // Errors from calls made after the session then carry no line number.
  line_ = 0;
  return ok;
}

// Host commands are matched first, so a plug-in command with the name of one, such as LIST, is not
// reached from a session line. Case does not matter, but the whole line must be the name.
bool Session::runLine(const std::string& line) {
  std::string cmd = asciiUpper(line);
  if (cmd == "UNDO") return runUndo();
  if (cmd == "INFO") return runInfoLine();
  if (cmd == "LIST" || cmd == "LAYERS" || cmd == "VARS" || cmd == "HELP") {
    list(cmd);
    return true;
  }
  auto names = cmds_.commandNames();
  for (size_t i = 0; i < names.size(); i++)
    if (asciiUpper(names[i]) == cmd) return runCommandSlot((int)i + 1, names[i]);
  if (!cmds_.loaded())
    hostError(quoted(line) + ": no plug-in is loaded, so there are only the host commands (HELP)");
  else
    hostError("unknown command " + quoted(line) + " (HELP lists the commands)");
  return false;
}

bool Session::runCommandSlot(int slot, const std::string& name) {
  // Opens the span of changes that report closes after the handler; what the command does to the
  // drawing has to fall between the two.
  d_.beginCommand();
  say("> " + name, 'a');
  // The count is compared later, so an error recorded before this command does not make it count
  // as failed.
  size_t errs = errors_.size();
  existingLayer_.clear();
  settingChanged_ = false;
  // This has to be a copy: the handler may set variables, the change set tested below has no entry
  // for them, and the comparison needs their old values.
  const std::map<std::string, std::string> vars = d_.vars();
  cmds_.runSlot(slot, name);
  for (int32_t id : d_.undrawn()) say(d_.nameOf(id) + " is left undrawn");
  report();
  // A command that changed nothing says so, and why where the host knows.
  const ChangeSet& c = d_.lastChanges();
  // The command is reported as unchanged only if it raised no error and touched no entity, header,
  // layer, selection, host setting or variable.
  if (errors_.size() == errs && c.changed.empty() && c.added.empty() && c.erased.empty() && !c.header && !c.layers &&
      !c.selection && !settingChanged_ && d_.vars() == vars) {
    Event e = Event::line(Event::Kind::Unchanged, name);
    // store sets this when the answer to a request for a new layer name is already in use, which
    // explains why the command then had nothing to do.
    if (!existingLayer_.empty())
      e.reason = "layer " + quoted(existingLayer_) + " exists (number " + std::to_string(d_.layerNr(existingLayer_)) + ")";
    else if (unchangedReason)
      e.reason = unchangedReason(name);
    record(std::move(e));
  }
  return errors_.size() == errs;
}

// The events are collected first and recorded after endCommand has returned, so the callbacks see
// the drawing with the command closed.
void Session::report() {
  std::vector<Event> events;
  d_.endCommand(&events);
  for (Event& e : events) record(std::move(e));
}

bool Session::runInfoLine() {
  say("> INFO", 'a');
  if (!cmds_.loaded()) {
    hostError("INFO: no plug-in is loaded");
    return false;
  }
  size_t errs = errors_.size();
  // No beginCommand surrounds this, so the information entry produces no report of changes.
  cmds_.runInfoEntry();
  return errors_.size() == errs;
}

bool Session::runUndo() {
  say("> UNDO", 'a');
  // An empty history is not an error, so a script goes on. The test comes before beginCommand, so
  // no span is opened for nothing.
  if (d_.undoDepth() == 0) {
    say("nothing to undo");
    return true;
  }
  // The undo runs in a span of its own so that report can list what it changed back, just as for a
  // command.
  d_.beginCommand();
  d_.undo();
  report();
  return true;
}

// ---------------------------------------------------------------------------
// Requests.

// The session answers the request; a person who answers wrongly is asked
// again, a script fails and the request is cancelled.
int32_t Session::ask(const DataReq* req) {
  std::string prompt, ferr;
  Host::form(req->prompt, &prompt, &ferr);
  // A request with an empty prompt is shown by what it asks for.
  if (prompt.empty())
    prompt = req->subKind == REQ_SELECT ? "[selection] " : req->subKind == REQ_PICK ? "[entity] " : "[value] ";
  // A person choosing a layer, or naming a new one, sees the layer table.
  if (interactive() && (req->subKind == REQ_LAYER || (req->subKind == REQ_STRING && req->kind == KIND_LIST))) {
    std::string list;
    const uint8_t* block = d_.block();
    // The plug-in can write to the block, so the size stored in it is not relied on beyond what
    // the block really holds.
    uint32_t size = std::min(get4(block + LBLK_SIZE), d_.blockCapacity());
    for (uint32_t pos = LBLK_ENTRIES; pos + 4 <= size;) {
      uint32_t es = get4(block + pos);
      // The walk stops at an entry too short for a one-byte name, one that runs past the table, or
      // one whose name has no NUL inside it. The first test also catches a length of 0, which
      // would otherwise keep pos in place for ever.
      if (es < LENT_NAME + 1 || es > size - pos || !std::memchr(block + pos + LENT_NAME, 0, es - LENT_NAME)) break;
      list += (list.empty() ? "" : ", ") + std::to_string(get2s(block + pos + LENT_NR)) + " " +
              escaped(reinterpret_cast<const char*>(block + pos + LENT_NAME));
      pos += es;
    }
    say("(layers: " + list + ")");
  }
  // Called once per request, before the loop, so a person who has to answer again does not trigger
  // it again.
  if (onAsk) onAsk(req, prompt);
  for (;;) {
    std::string line;
    int no = 0;
    // Running out of lines cancels the request without a host error, so this alone does not fail a
    // script or a run with an empty answer queue.
    if (!source_ || !source_->next(prompt, &line, &no)) {
      say(prompt + "ESC", 'a');
      say("the session ended with a request pending: cancelled");
      return 1;
    }
    line_ = no;
    if (isComment(line, true)) continue;
    int32_t abort = 0;
    std::string err;
    if (store(req, line, &abort, &err)) {
      say(prompt + escaped(line), 'a');
      return abort;
    }
    if (source_->interactive()) {
      say(err);
      continue;
    }
    say(prompt + escaped(line), 'a');
    // The error stops the script only after the command has returned; until then the cancelled
    // request lets the handler finish.
    hostError(err);
    say("the request is cancelled");
    return 1;
  }
}

// Replaces $name by the variable's value. "$$" stands for one $, and a $ with no name after it
// stays as it is: with w set to 25, "$w$$ $" becomes "25$ $". Inserted values are not searched
// again, so a $ inside a value is plain text. An unknown name fails and leaves out partly filled.
bool Session::substitute(const std::string& in, std::string* out, std::string* err) const {
  out->clear();
  const auto& vars = d_.vars();
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '$') {
      *out += in[i];
      continue;
    }
    if (i + 1 < in.size() && in[i + 1] == '$') {
      *out += '$';
      i++;
      continue;
    }
    size_t j = i + 1;
    while (j < in.size() && (std::isalnum((unsigned char)in[j]) || in[j] == '_')) j++;
    if (j == i + 1) {
      *out += '$';
      continue;
    }
    std::string name = in.substr(i + 1, j - i - 1);
    auto it = vars.find(name);
    if (it == vars.end()) {
      *err = "no macro variable \"" + name + "\"";
      return false;
    }
    *out += it->second;
    // The loop's own increment then moves to j, the first character after the name.
    i = j - 1;
  }
  return true;
}

// Checks an answer in full before writing it, so a false result leaves the destination and the
// selection as they were and the same request can be asked again.
bool Session::store(const DataReq* req, const std::string& raw, int32_t* abort, std::string* err) {
  uint32_t sub = req->subKind;
  *abort = 0;
  if (refuseNul(raw, err)) return false;
  // ESC is tested on the line as typed, before variables are replaced, so a variable that holds
  // "ESC" is an ordinary answer. It must be in capitals, and nothing is written to the
  // destination.
  if (trim(raw) == "ESC") {
    *abort = 1;
    return true;
  }
  std::string line;
  if (!substitute(raw, &line, err)) return false;
  // The second test is for a NUL brought in by a variable's value.
  if (refuseNul(line, err)) return false;
  // A text keeps its leading and trailing spaces; the other answers do not.
  if (sub != REQ_STRING) line = trim(line);
  std::string want = std::string("the answer must be ") + subKindName(sub);
  switch (sub) {
    case REQ_REAL:
    case REQ_HOSTVAL: {
      float f;
      if (!parseFloat(line, &f)) return *err = want + ", not " + quoted(line), false;
      // The bytes are copied because the plug-in's destination need not be aligned.
      std::memcpy(req->dest, &f, 4);
      return true;
    }
    case REQ_STRING: {
      if (line == "\"\"") line.clear();
      uint32_t max = maxText(req->flags);
      // The limit leaves out the NUL copied below, so a text of 127 characters fills 128 bytes and
      // a layer name of 255 fills 256.
      if (line.size() > max) {
        *err = "the answer has " + std::to_string(line.size()) + " characters; this request takes at most " +
               std::to_string(max);
        return false;
      }
      if ((req->flags & REQF_LAYERNAME) && layerNameProblem) {
        std::string why = layerNameProblem(line);
        if (!why.empty()) return *err = why, false;
      }
      // A new layer's name that a layer has: the host says so if the
      // command then changes nothing.
      if ((req->flags & REQF_LAYERNAME) && d_.layerNr(line) != INT32_MIN) existingLayer_ = line;
      std::memcpy(req->dest, line.c_str(), line.size() + 1);
      return true;
    }
    case REQ_SELECT: {
      // Ids are gathered here first, so one bad id leaves the selection untouched, and an id given
      // twice counts once. "#3, 5 3" becomes "#3  5 3" when its comma is replaced, and selects 3
      // and 5. An empty answer selects nothing, like "none".
      std::set<int32_t> s;
      if (isAll(line)) {
        for (int32_t id : d_.entityIds()) s.insert(id);
      } else if (!isNone(line)) {
        std::string t = line;
        for (char& c : t)
          if (c == ',') c = ' ';
        size_t p = 0;
        while (p < t.size()) {
          while (p < t.size() && t[p] == ' ') p++;
          size_t q = t.find(' ', p);
          if (q == std::string::npos) q = t.size();
          if (q > p) {
            std::string w = t.substr(p, q - p);
            if (!w.empty() && w[0] == '#') w = w.substr(1);
            int32_t id;
            if (!parseInt32(w, &id)) return *err = "a selection is \"all\", \"none\" or entity ids, not " + quoted(line), false;
            if (!d_.has(id)) return *err = "no entity has the id " + std::to_string(id), false;
            s.insert(id);
          }
          p = q;
        }
      }
      d_.setSelection(s);
      return true;
    }
    case REQ_PICK: {
      // "none" stores a null pointer and still counts as an answer, not as a cancelled request.
      uint8_t* e = nullptr;
      if (!isNone(line)) {
        std::string w = !line.empty() && line[0] == '#' ? line.substr(1) : line;
        int32_t id;
        if (!parseInt32(w, &id)) return *err = "a pick is an entity id or \"none\", not " + quoted(line), false;
        e = d_.entity(id);
        if (!e) return *err = "no entity has the id " + std::to_string(id), false;
        d_.reached(e);
      }
      std::memcpy(req->dest, &e, 4);
      return true;
    }
    case REQ_LAYER: {
      int32_t v;
      // A number is tried first, so a layer named "12" cannot be chosen by that name: the answer
      // is taken as number 12. A number is stored without looking it up, while a name must be in
      // the table.
      if (!parseInt32(line, &v)) {
        v = d_.layerNr(line);
        if (v == INT32_MIN) return *err = "no layer has the name " + quoted(line), false;
      }
      std::memcpy(req->dest, &v, 4);
      return true;
    }
    // Integers, colours, line styles and fill styles end up here; the one limit is the 32-bit
    // range.
    default: {
      int32_t v;
      if (!parseInt32(line, &v)) return *err = want + ", not " + quoted(line), false;
      std::memcpy(req->dest, &v, 4);
      return true;
    }
  }
}

// Works like ask, but returns the number directly, with -1 for no colour. There is no request
// record, so onAsk gets null.
int32_t Session::askColor() {
  int32_t v = -1;
  const char* prompt = "Color (dialog): ";
  if (onAsk) onAsk(nullptr, prompt);
  for (;;) {
    std::string line;
    int no = 0;
    if (!source_ || !source_->next(prompt, &line, &no)) {
      say(std::string(prompt) + "ESC", 'a');
      say("the session ended in the colour dialog: no colour");
      break;
    }
    line_ = no;
    if (isComment(line, true)) continue;
    std::string text, err;
    if (!refuseNul(line, &err) && trim(line) == "ESC") {
      say(std::string(prompt) + line, 'a');
      break;
    }
    // Each step runs only if those before it left no error, so err holds the first problem found,
    // including a NUL in the line as typed.
    bool ok = err.empty() && substitute(line, &text, &err) && !refuseNul(text, &err);
    if (ok && !parseInt32(trim(text), &v)) {
      ok = false;
      err = "the colour dialog takes a colour number or ESC, not " + quoted(trim(text));
    }
    if (ok) {
      say(std::string(prompt) + escaped(line), 'a');
      break;
    }
    v = -1;
    if (source_->interactive()) {
      say(err);
      continue;
    }
    say(std::string(prompt) + escaped(line), 'a');
    // As in ask, a script gets no second try: the dialog ends with -1, and the error stops the
    // session after the command.
    hostError(err);
    break;
  }
  return v;
}

// ---------------------------------------------------------------------------
// Host commands that show the drawing.

void Session::list(const std::string& what) {
  say("> " + what, 'a');
  if (what == "LIST") {
    d_.forEachEntity([&](EntityRef ent) {
      const uint8_t* b = ent.bytes.data();
      // The asterisk marks a selected entity.
      std::string s = d_.nameOf(ent.id) + (d_.isSelected(ent.id) ? "* " : " ") +
                      typeName(b[ENT_ETYPE]) + " color " + std::to_string(get1(&b[ENT_COLOR])) + " layer " +
                      std::to_string(get2s(&b[ENT_LAYER])) + " lstyle " + std::to_string(get2s(&b[ENT_LSTYLE])) +
                      " fstyle " + std::to_string(get2s(&b[ENT_FSTYLE])) + " lwidth " +
                      floatText(get4f(&b[ENT_LWIDTH]));
      // Font and stretch are read from text records only, since these offsets have a meaning only
      // there.
      if (b[ENT_ETYPE] == ET_TEXT)
        s += " font " + std::to_string(get2u(&b[TXT_FONT])) + " stretch " + floatText(get4f(&b[TXT_STRETCH]));
      Geometry g = decodeGeometry(b, ent.bytes.size());
      if (!g.text.empty()) s += " " + quoted(g.text);
      say(s);
    });
    if (d_.size() == 0) say("no entities");
  } else if (what == "LAYERS") {
    int32_t next = 0;
    std::vector<LayerRow> rows;
    // A broken table still yields the entries before the break; they are listed, and the last line
    // says that the table is damaged.
    bool ok = d_.layerRows(&next, &rows);
    for (auto& r : rows) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " flags 0x%x aux %d", r.flags, r.aux);
      say(std::to_string(r.nr) + " " + quoted(r.name) + buf);
    }
    say("next_nr " + std::to_string(next) + (ok ? "" : " (the table is broken after the last entry shown)"));
  } else if (what == "VARS") {
    for (auto& [k, v] : d_.vars()) say("$" + escaped(k) + " = " + quoted(v));
    if (d_.vars().empty()) say("no macro variables");
  } else {
    say("host commands: UNDO INFO LIST LAYERS VARS HELP");
    std::string s;
    for (auto& n : cmds_.commandNames()) s += " " + n;
    say("plug-in commands:" + (s.empty() ? std::string(" none (no plug-in loaded)") : s));
  }
}

}  // namespace xphost
