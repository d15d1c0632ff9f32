// xphost: the reference host for command plug-ins.
//
// A Host keeps one drawing in memory in the host's record layouts (entity
// records, drawing header, layer block), loads a plug-in, and runs
// sessions: lines that name commands, and the answers to their requests.
// Every entry point the plug-in calls goes to the current Host (the one
// made last and not yet destroyed).  xphost/README.md describes the
// host's choices: codes, flags, file formats, the trace.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/xprecords.h"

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
};

// Where the lines of a session come from: a script, or a person.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line that is not blank and not a comment, with its number;
  // false at the end.  `prompt` is what the host shows before the line.
  virtual bool next(const std::string& prompt, std::string* line, int* lineNo) = 0;
  // A person is asked again after a wrong answer; a script fails.
  virtual bool interactive() const { return false; }
};

// Host-owned sizes.
enum : uint32_t {
  HOST_HEADER_SIZE = 128,
  HOST_BLOCK_SLACK = 256,   // a block is allocated with this much room to grow
  HOST_BLOCK_MAX = 1u << 20 // the largest layer block SizeIBlk gives
};

// Entity type codes of this host.
enum : uint8_t {
  HT_LINE = 1,
  HT_POLYLINE = 2,
  HT_ARC = 3,
  HT_CIRCLE = 4,
  HT_TEXT = 5,
  HT_MPOLY = 17,
  HT_NOTE = 129,
};

// One call of a host entry point with its raw 32-bit arguments.
struct Call {
  std::string name;
  std::vector<uint32_t> args;
};

class Host {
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
  std::vector<std::string> commandNames() const;

  // --- The drawing ---------------------------------------------------------
  // Replaces the drawing by a JSON document; on error nothing changes.
  bool loadDrawing(const std::string& json, std::string* err);
  std::string saveDrawing() const;
  // The record now in the drawing for an entity id, or null.
  uint8_t* entity(int id);
  uint8_t* header() { return header_.data(); }
  uint8_t* layerBlock() { return block_; }
  // Bytes the layer block's place holds, and a live entity record's length.
  uint32_t blockCapacity() const { return blockCap_; }
  size_t entitySize(int id) const;
  // Entity ids in drawing order, and the selection.
  std::vector<int> entityIds() const;
  std::vector<int> selection() const;
  int pickAperture() const { return pickAperture_; }
  size_t undoDepth() const { return undo_.size(); }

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
  // Runs the information entry.
  bool runInfo();

  // Every entry point call with its raw arguments, in order.
  std::vector<Call> calls;

  const std::vector<std::string>& trace() const { return trace_; }
  void clearTrace() { trace_.clear(); }
  const std::vector<std::string>& transcript() const { return transcript_; }
  void clearTranscript() { transcript_.clear(); }
  std::map<std::string, std::string> vars() const { return vars_; }

  // Host errors seen since the last session began (also the ones of entry
  // points called outside a session).
  const std::vector<std::string>& errors() const { return errors_; }

  // Called with each line as it is made: 't' a transcript line, 'a' a
  // transcript line that shows what the session typed (a command, or a
  // prompt with its answer), 'r' a trace line.  The command line shows them
  // live; the repl leaves out the 'a' lines, which its user has just typed.
  std::function<void(char kind, const std::string& line)> onLine;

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
  enum class State { Live, Replaced, Erased, Gone };
  struct Rec {
    int id = 0;
    std::vector<uint8_t> bytes;
    State state = State::Live;
    bool drawn = true;
  };
  struct Snapshot {
    std::vector<std::pair<int, std::vector<uint8_t>>> entities;
    std::vector<uint8_t> header;
    std::vector<uint8_t> block;
    std::set<int> selection;
  };

  // Drawing.
  void clearDrawing();
  Rec* newRec(int id, std::vector<uint8_t> bytes);
  Rec* recAt(const uint8_t* p) const;
  Rec* liveRec(int id) const;
  Snapshot snapshot() const;
  void restore(const Snapshot& s);
  void setBlock(const std::vector<uint8_t>& bytes);
  bool checkBlock(const uint8_t* b, std::string* err) const;
  void describeChanges(const Snapshot& before);

  // Sessions.
  bool runLine(const std::string& line);
  bool runSlot(int slot, const std::string& name);
  bool runInfoEntry();
  bool runUndo();
  void hostCommandList(const std::string& what);
  int32_t serveRequest();
  bool store(const DataReq* req, const std::string& line, int32_t* abort, std::string* err);
  int32_t resume(int32_t abort);
  bool substitute(const std::string& in, std::string* out, std::string* err) const;

  // Output.
  void say(const std::string& line, char kind = 't');
  void tr(const std::string& line);
  void call(const char* name, std::vector<uint32_t> args = {});
  void hostError(const std::string& msg);
  bool checkRequest(const DataReq* req, std::string* err) const;
  // A layer's number by its name, INT32_MIN for none.
  int32_t GetLayerNrQuiet(const std::string& name) const;
  std::string addr(const void* p) const;

  Options opt_;
  Host* previous_ = nullptr;

  void* module_ = nullptr;
  XPRecord* record_ = nullptr;

  std::vector<std::unique_ptr<Rec>> recs_;
  std::unordered_map<const uint8_t*, Rec*> byAddr_;
  std::vector<Rec*> list_;  // display list, drawing order
  std::set<int> sel_;
  std::vector<uint8_t> header_;
  uint8_t* block_ = nullptr;
  uint32_t blockCap_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // current and retired
  std::vector<uint8_t*> guarded_;  // places of the block in guard mode
  bool blockGuarded_ = false;
  void moveBlock(const uint8_t* from, uint32_t copy, uint32_t cap);
  std::vector<Snapshot> undo_;
  std::map<std::string, std::string> vars_;
  int pickAperture_ = 0;

  // The running command.
  bool running_ = false;
  bool inInfo_ = false;
  int cmdEnds_ = 0;
  const DataReq* outstanding_ = nullptr;
  bool requestOpen_ = false;
  LineSource* source_ = nullptr;
  int line_ = 0;
  std::vector<std::string> errors_;

  std::vector<std::string> trace_;
  std::vector<std::string> transcript_;
};

// Shortest text that reads back to the same single-precision value;
// "nan", "inf", "-inf" for the others.
std::string floatText(float f);
// Fixed notation with `decimals` decimals (at most FORM_MAX_DECIMALS).
std::string floatFixed(float f, int decimals);

}  // namespace xphost
