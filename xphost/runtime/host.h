// xphost: the reference host for command plug-ins.
//
// A Host loads a plug-in and serves its entry points: a thin layer over
// the drawing model (xphost/model.h: entity records, drawing header, layer
// block) and the session (xphost/session.h: commands and the answers to
// their requests, the transcript).  Every entry point the plug-in calls
// goes to the current Host (the one made last and not yet destroyed).
// xphost/README.md describes the host's choices: codes, flags, file
// formats, the trace.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/xprecords.h"
#include "xphost/model/model.h"
#include "xphost/model/records.h"
#include "xphost/runtime/session.h"

namespace xphost {

struct Options {
  // Call a request's continuation from the host's loop after ReqData has
  // returned, instead of from inside ReqData.
  bool continueLater = false;
  // Move the layer block on every SizeIBlk, even one that fits.
  bool moveBlockOnResize = false;
  // Act as a host without the optional SetPickA: the module handle given
  // to the plug-in is one that does not export it.
  bool withoutSetPickA = false;
  // Guard the host's records (used by `xphost check`): guard bytes follow
  // the header, and each place of the layer block has exactly its size,
  // followed by guard bytes; a place the block leaves is poisoned and made
  // inaccessible.
  bool guardBuffers = false;
  // Refuse the registration: XPRegCmd returns 0 and keeps nothing.
  bool refuseRegistration = false;
  // Keep the trace, the calls and the transcript for the whole session
  // (tests read them); without it they only go to onLine.
  bool keepLogs = true;
  // The undo history's bounds (see DrawingOptions).
  size_t undoPoints = DrawingOptions{}.undoPoints;
  size_t undoBytes = DrawingOptions{}.undoBytes;
};

// One call of a host entry point with its raw 32-bit arguments.
struct Call {
  std::string name;
  std::vector<uint32_t> args;
};

class Host : private Commands {
 public:
  explicit Host(Options options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host whose entry points the plug-in is calling, or null.
  static Host* current();

  // --- The plug-in ---------------------------------------------------------
  // Loads the plug-in; its entry point registers it.  False with a message.
  bool load(const std::string& pluginPath, std::string* err);
  // Unloads it; its entry point withdraws the registration.
  void unload();
  // What the plug-in registered, or null.
  XPRecord* record() const { return record_; }
  std::vector<std::string> commandNames() const override;

  // --- The drawing ---------------------------------------------------------
  Drawing& drawing() { return drawing_; }
  const Drawing& drawing() const { return drawing_; }
  // Replaces the drawing by a JSON document; on error nothing changes.
  bool loadDrawing(const std::string& json, std::string* err);
  // The drawing file, written in pieces to `sink`; false with a message
  // for a name or text a file cannot hold.
  bool writeDrawing(const std::function<void(std::string_view)>& sink, std::string* err) const;
  std::string saveDrawing() const;
  // The record now in the drawing for an entity id, or null.
  uint8_t* entity(int id) { return drawing_.entity(id); }
  uint8_t* header() { return drawing_.header(); }
  uint8_t* layerBlock() { return drawing_.block(); }
  // Bytes the layer block's place holds, and a live entity record's length.
  uint32_t blockCapacity() const { return drawing_.blockCapacity(); }
  size_t entitySize(int id) const { return drawing_.entitySize(id); }
  // Entity ids in drawing order, and the selection.
  std::vector<int> entityIds() const { return drawing_.entityIds(); }
  std::vector<int> selection() const { return drawing_.selection(); }
  int pickAperture() const { return pickAperture_; }
  size_t undoDepth() const { return drawing_.undoDepth(); }

  // --- Sessions --------------------------------------------------------------
  // Runs session lines (see README): commands, host commands, answers.
  // False with "line N: message" on the first error; nothing after it runs.
  bool runScript(const std::string& script, std::string* err);
  // Runs a session from any source; the error names the line.
  bool runSession(LineSource& source, std::string* err);
  // Answers the outstanding request with a session line.  Without an
  // outstanding request this is a host error.
  bool answer(const std::string& line, std::string* err);

  // Runs one command by name outside a session; its requests take their
  // answers from `answers` (a session line each), and an empty queue
  // cancels the request.  False with the first host error.
  bool runCommand(const std::string& name, std::string* err);
  std::deque<std::string> answers;
  // Refuses new layer names the drawing's file cannot hold (Session).
  void setLayerNameCheck(std::function<std::string(const std::string&)> f) {
    session_.layerNameProblem = std::move(f);
  }
  // Why a command changed nothing, where the caller knows (Session).
  void setUnchangedReason(std::function<std::string(const std::string&)> f) {
    session_.unchangedReason = std::move(f);
  }
  // Sees each request as it is asked, null for the colour dialog (Session).
  void setOnAsk(std::function<void(const DataReq*, const std::string&)> f) { session_.onAsk = std::move(f); }
  // Runs the information entry.
  bool runInfo();

  // Every entry point call with its raw arguments, in order.
  std::vector<Call> calls;

  const std::vector<std::string>& trace() const { return trace_; }
  void clearTrace() { trace_.clear(); }
  // The transcript: the lines of the session's events.
  std::vector<std::string> transcript() const { return session_.transcript(); }
  const std::vector<Event>& events() const { return session_.events(); }
  // Records an event of the run (an output written, the file's warnings).
  void recordEvent(Event e) { session_.record(std::move(e)); }
  void clearTranscript() { session_.clearTranscript(); }
  std::map<std::string, std::string> vars() const { return drawing_.vars(); }

  // Host errors seen since the last session began (also the ones of entry
  // points called outside a session).
  std::vector<std::string> errors() const { return session_.errors(); }
  const ErrorAt* firstError() const { return session_.firstError(); }

  // Called with each line as it is made: 't' a transcript line, 'a' a
  // transcript line that shows what the session typed (a command, or a
  // prompt with its answer), 'r' a trace line.  The command line shows them
  // live; the repl leaves out the 'a' lines, which its user has just typed.
  std::function<void(char kind, const std::string& line)> onLine;
  // Called with each event as it is made.
  std::function<void(const Event& e)> onEvent;

  // Whether calls are kept (Options::keepLogs).
  bool keepsLogs() const { return opt_.keepLogs; }

  // --- Entry points (called through entrypoints.cpp) ----------------------
  int32_t XPRegCmd(XPRecord* rec);
  int32_t XPUnregCmd(XPRecord* rec);
  int32_t ReqData(const DataReq* req);
  int32_t CmdEnd();
  int32_t FormSt(const FormDesc* desc, char* out);
  int32_t SetVar(const char* name, const char* value);
  int32_t DLScan(int32_t zero, ScanProc visitor, uint32_t flags, int32_t u1, int32_t u2);
  int32_t EUndraw(uint8_t* e);
  int32_t EDraw(uint8_t* e);
  uint8_t* DLClone(uint8_t* e);
  int32_t DLSelect(uint8_t* e);
  int32_t DLErase(uint8_t* e);
  int32_t MarkUndo();
  int32_t ClearSel();
  uint8_t* GetHeaderAdr();
  int32_t UpdScreenTools();
  int32_t GetLayerNr(const char* name);
  uint8_t* GetIBlk(int32_t blk);
  int32_t SizeIBlk(int32_t blk, uint32_t size);
  int32_t IBlkSVC(int32_t blk, int32_t code, uint8_t* block);
  int32_t GetColorNr();
  int32_t ErrorBox(const char* msg);
  int32_t SetPickA(int32_t aperture);

  // Forms a descriptor's template with its items; false with a message
  // for an item the host does not know.
  static bool form(const FormDesc* desc, std::string* out, std::string* err);

 private:
  // Commands, for the session.
  bool loaded() const override { return record_ != nullptr; }
  void runSlot(int slot, const std::string& name) override;
  void runInfoEntry() override;

  int32_t serveRequest();
  int32_t resume(int32_t abort);
  void say(const std::string& line, char kind = 't') { session_.say(line, kind); }
  void tr(const std::string& line);
  void hostError(const std::string& msg) { session_.hostError(msg); }
  bool checkRequest(const DataReq* req, std::string* err) const;
  std::string addr(const void* p) const;

  Options opt_;
  Host* previous_ = nullptr;

  void* module_ = nullptr;
  XPRecord* record_ = nullptr;

  Drawing drawing_;
  Session session_;
  int pickAperture_ = 0;

  // The running command.
  bool running_ = false;
  bool inInfo_ = false;
  int cmdEnds_ = 0;
  const DataReq* outstanding_ = nullptr;
  bool requestOpen_ = false;

  std::vector<std::string> trace_;
};

}  // namespace xphost
