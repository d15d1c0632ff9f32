// The host: loading the plug-in, its entry points, and sessions.
#include "xphost/runtime/host.h"

#include "xphost/json/json_read.h"
#include "xphost/json/json_write.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace xphost {

namespace {

// Loads one plug-in module, holds the record it registers, and carries out the entry points it
// calls, passing entity, layer and variable work to the drawing and answers and messages to the
// session. A command starts in runSlot, which calls the plug-in's handler; the handler asks for
// input through ReqData, and resume later calls the request's continuation with the outcome. The
// fields for the running command, the information entry and the outstanding request are shared by
// these calls and decide whether ReqData and CmdEnd are accepted. Misuse goes to hostError, which
// the session uses to fail a run. The current host must be set before plug-in code runs, because
// the entry points reach their host through it.
Host* g_current = nullptr;

// The handle of the running program, where a plug-in can look up entry points by name. The static
// keeps the dlopen result, so repeated registrations take one reference between them.
void* ownModule() {
#ifdef _WIN32
  return GetModuleHandleA(nullptr);
#else
  static void* self = dlopen(nullptr, RTLD_NOW);
  return self;
#endif
}

// A null pointer prints as a bare 0, so a trace line tells it apart from an empty string.
std::string quote(const char* s) { return s ? quoted(s) : "0"; }

std::string hex(uint32_t v) {
  // The longest result is "0x", eight digits and the NUL, 11 bytes.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Scan flags.
enum : uint32_t {
  SCAN_TEXTS = 0x800,      // texts only
  SCAN_NEW = 0x1000,       // with SCAN_SELECTED: the selection just made
  SCAN_ALL = 0x2000,       // the whole display list
  SCAN_SELECTED = 0x10000, // selected entities only
  SCAN_KNOWN = SCAN_TEXTS | SCAN_NEW | SCAN_ALL | SCAN_SELECTED,
};

// A loaded module that exports no host entry point.
void* otherModule() {
#ifdef _WIN32
  return GetModuleHandleA("kernel32.dll");
#else
  // RTLD_NOLOAD yields a handle only if the library is already in the process; otherwise the
  // result is null and nothing is loaded.
  static void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  return libc;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------

Host::Host(Options options)
    : opt_(options),
      drawing_(DrawingOptions{options.moveBlockOnResize, options.guardBuffers, options.undoPoints, options.undoBytes}),
      session_(drawing_, *this) {
  // Hosts nest: the newest one becomes current, and its destructor hands the place back to the one
  // remembered here.
  previous_ = g_current;
  g_current = this;
  // The session gets pointers to the two callback members, not copies, so a callback assigned to
  // the host after construction is still the one called.
  session_.onLine = &onLine;
  session_.onEvent = &onEvent;
  session_.keepTranscript = options.keepLogs;
}

Host::~Host() {
  // Unloading runs plug-in code that calls back into XPUnregCmd, which uses the trace, the session
  // and the record. It therefore has to happen while the members are still alive.
  unload();
  if (g_current == this) g_current = previous_;
}

Host* Host::current() { return g_current; }

// A true result says that the module is mapped, not that it registered: with refuseRegistration
// set, loading succeeds and record_ stays null. On success this host stays current; on failure the
// earlier one is put back.
bool Host::load(const std::string& path, std::string* err) {
  if (module_) {
    *err = "a plug-in is loaded already";
    return false;
  }
  Host* saved = g_current;
  // The loader runs the module's initialisation before it returns, so setting this after the load
  // would send XPRegCmd to another host or to none.
  g_current = this;  // registration comes to this host
#ifdef _WIN32
  module_ = LoadLibraryA(path.c_str());
  if (!module_) {
    *err = path + ": cannot load the plug-in (error " + std::to_string(GetLastError()) + ")";
    g_current = saved;
    return false;
  }
#else
  // RTLD_NOW resolves the entry points at once, so a missing one fails here with a message and not
  // in the middle of a command. RTLD_LOCAL keeps the plug-in's symbols from resolving those of
  // modules loaded later.
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    *err = dlerror();
    g_current = saved;
    return false;
  }
#endif
  return true;
}

void Host::unload() {
  if (!module_) return;
  Host* saved = g_current;
  g_current = this;  // the withdrawal comes to this host
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module_));
#else
  dlclose(module_);
#endif
  // The host that was current before is current again; if there was none, this one stays current.
  g_current = saved == this || saved == nullptr ? this : saved;
  module_ = nullptr;
  // XPUnregCmd normally clears the record during the unload. If it did not, the pointer is dropped
  // here, since commandNames and runSlot would otherwise read through it after the module has
  // gone.
  if (record_) {
    say("the plug-in did not withdraw its commands when it was unloaded");
    record_ = nullptr;
  }
}

std::vector<std::string> Host::commandNames() const {
  std::vector<std::string> names;
  if (!record_ || !record_->cmdNames) return names;
  // The names lie one after another, each ended by a NUL, and an empty name ends the list.
  // "A\0BC\0\0" gives A and BC, with p advancing by 2 and then by 3. The name at index i belongs
  // to slot i + 1, because slot 0 of the command table is the information entry.
  for (const char* p = record_->cmdNames; *p; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// ---------------------------------------------------------------------------
// Output.

void Host::tr(const std::string& line) {
  if (opt_.keepLogs) trace_.push_back(line);
  if (onLine) onLine('r', line);
}

// Describes a pointer by what it refers to, so that traces of two runs can be compared although
// the addresses differ. The answer reflects the state at the time of the call: the same pointer
// may print as "#7" now and as "#7(erased)" later. A pointer that matches nothing falls through to
// its low 32 bits in hex.
std::string Host::addr(const void* p) const {
  if (!p) return "0";
  int32_t id;
  RecState state;
  if (drawing_.find(p, &id, &state)) {
    std::string s = "#" + std::to_string(id);
    switch (state) {
      case RecState::Live: return s;
      case RecState::Replaced: return s + "(old)";
      case RecState::Erased: return s + "(erased)";
      case RecState::Gone: return s + "(gone)";
    }
  }
  if (p == drawing_.headerBytes().data()) return "header";
  if (p == drawing_.blockBytes().data()) return "block";
  if (drawing_.isOldBlock(p)) return "block(old)";
  if (p == record_) return "record";
  return hex((uint32_t)(uintptr_t)p);
}

// ---------------------------------------------------------------------------
// Registration.

int32_t Host::XPRegCmd(XPRecord* rec) {
  tr("XPRegCmd " + std::string(rec ? "record" : "0"));
  if (!rec) {
    hostError("XPRegCmd: no record");
    return 0;
  }
  if (opt_.refuseRegistration) return 0;
  // The pointer is kept, not a copy, so the record has to stay in place until it is withdrawn. A
  // second registration replaces the first.
  record_ = rec;
  // This field is filled in for the plug-in, which can search the module for optional entry
  // points. With withoutSetPickA it gets a module in which SetPickA is not found.
  rec->hostModule = opt_.withoutSetPickA ? otherModule() : ownModule();
  return 1;
}

int32_t Host::XPUnregCmd(XPRecord* rec) {
  tr("XPUnregCmd " + addr(rec));
  if (!rec || rec != record_) {
    hostError("XPUnregCmd: the record is not the registered one");
    return 0;
  }
  record_ = nullptr;
  return 1;
}

// ---------------------------------------------------------------------------
// Requests.

bool Host::checkRequest(const DataReq* req, std::string* err) const {
  const auto* b = reinterpret_cast<const uint8_t*>(req);
  uint32_t head = get4(b), sub = get4(b + 4), flags = get4(b + 8), kind = get4(b + 0x15);
  uint32_t mark = get1(b + 0x0C), dest = get4(b + 0x0D), prompt = get4(b + 0x11), next = get4(b + 0x19);
  std::string bad = "the request record breaks the DataReq layout: ";
  if (head != REQ_HEAD) return *err = bad + "head " + hex(head) + ", not 0x31", false;
  if (mark != REQ_MARK) return *err = bad + "mark " + std::to_string(mark) + " at +0x0C, not 2", false;
  // The tail runs from 0x1D to 0x33, 23 bytes, which makes the whole record 0x34 bytes long.
  for (int i = 0x1D; i < 0x34; i++)
    if (b[i]) return *err = bad + "tail byte +" + hex((uint32_t)i) + " is " + hex(b[i]) + ", not 0", false;
  switch (sub) {
    case REQ_REAL: case REQ_STRING: case REQ_SELECT: case REQ_PICK: case REQ_INT: case REQ_HOSTVAL:
    case REQ_COLOR: case REQ_LAYER: case REQ_LSTYLE: case REQ_FSTYLE: break;
    default: return *err = "ReqData: sub-kind " + std::to_string(sub) + " is not one this host serves", false;
  }
  if (kind != KIND_LIST && kind != KIND_TYPED && kind != KIND_PICK && kind != KIND_DIALOG)
    return *err = "ReqData: kind " + std::to_string(kind) + " is not one this host knows (0, 1, 6, 7)", false;
  bool pickSub = sub == REQ_SELECT || sub == REQ_PICK;
  // The two must agree both ways: a selection or entity request needs KIND_PICK, and KIND_PICK is
  // refused for the rest. REQ_INT with KIND_PICK gives false != true and fails.
  if (pickSub != (kind == KIND_PICK))
    return *err = "ReqData: sub-kind " + std::to_string(sub) + " cannot be asked with kind " + std::to_string(kind),
           false;
  // Flags belong to text requests alone, and the two of them exclude each other; for the other
  // sub-kinds any set bit is refused.
  uint32_t allowed = sub == REQ_STRING ? (REQF_VARNAME | REQF_LAYERNAME) : 0;
  if ((flags & ~allowed) || (flags & REQF_VARNAME && flags & REQF_LAYERNAME))
    return *err = "ReqData: flags " + hex(flags) + " are not known for sub-kind " + std::to_string(sub), false;
  // A selection needs no destination because its answer goes into the drawing's selection.
  if (!dest && sub != REQ_SELECT) return *err = "ReqData: no destination", false;
  if (!prompt) return *err = "ReqData: no prompt", false;
  if (!next) return *err = "ReqData: no continuation", false;
  return true;
}

int32_t Host::ReqData(const DataReq* req) {
  if (!req) {
    tr("ReqData 0");
    hostError("ReqData: no request record");
    return 0;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(req);
  std::string prompt, ferr;
  const FormDesc* pd = reinterpret_cast<const FormDesc*>((uintptr_t)get4(b + 0x11));
  // The prompt is formed ahead of the checks so that a refused request still leaves a readable
  // trace line. If forming fails, the trace shows the raw template, and the failure is reported
  // once the record itself has passed.
  bool formed = pd && form(pd, &prompt, &ferr);
  tr("ReqData sub=" + std::to_string(get4(b + 4)) + " flags=" + hex(get4(b + 8)) +
     " kind=" + std::to_string(get4(b + 0x15)) + " " + quote(formed ? prompt.c_str() : pd ? pd->templ : nullptr));
  std::string err;
  if (!checkRequest(req, &err)) {
    hostError(err);
    return 0;
  }
  if (!formed) {
    hostError(ferr);
    return 0;
  }
  if (inInfo_) {
    hostError("ReqData from the information entry");
    return 0;
  }
  if (!running_) {
    hostError("ReqData with no command running");
    return 0;
  }
  if (cmdEnds_ > 0) {
    hostError("ReqData after the command ended");
    return 0;
  }
  if (requestOpen_) {
    hostError("ReqData while another request is outstanding");
    return 0;
  }
  // Both fields are set before serving, because resume takes the request from them. With
  // continueLater the call returns here, and runSlot's loop serves the request after the handler
  // is back.
  outstanding_ = req;
  requestOpen_ = true;
  if (opt_.continueLater) return 0;
  return serveRequest();
}

// Ends the outstanding request and runs its continuation; abort is 0 for a stored answer and 1 for
// a cancelled request. The continuation's result becomes the result of this call.
int32_t Host::resume(int32_t abort) {
  if (!requestOpen_) {
    hostError("a continuation for a request that is not outstanding");
    return 0;
  }
  const DataReq* r = outstanding_;
  // The request is closed before the continuation runs, since the continuation may call ReqData
  // for the next question, which would be refused while this one still counted as open.
  outstanding_ = nullptr;
  requestOpen_ = false;
  return r->next(abort, 0, 0);
}

bool Host::answer(const std::string& line, std::string* err) {
  if (!requestOpen_) {
    hostError("a continuation for a request that is not outstanding");
    *err = errors().back();
    return false;
  }
  int32_t abort = 0;
  // A line that does not fit leaves the request open, so the caller can try again with another
  // one.
  if (!session_.store(outstanding_, line, &abort, err)) return false;
  std::string prompt, ferr;
  form(outstanding_->prompt, &prompt, &ferr);
  // This comes before resume so that the answer appears in the transcript ahead of whatever the
  // continuation prints.
  say(prompt + escaped(line), 'a');
  resume(abort);
  return true;
}

// The session answers the outstanding request, then its continuation runs.
int32_t Host::serveRequest() { return resume(session_.ask(outstanding_)); }

int32_t Host::CmdEnd() {
  tr("CmdEnd");
  if (inInfo_) {
    hostError("CmdEnd from the information entry");
    return 0;
  }
  if (!running_) {
    hostError("CmdEnd with no command running");
    return 0;
  }
  // The error is recorded, but the call still counts, so runSlot does not also report a run
  // without CmdEnd.
  if (requestOpen_) hostError("CmdEnd while a request is outstanding");
  cmdEnds_++;
  return 1;
}

int32_t Host::FormSt(const FormDesc* desc, char* out) {
  std::string text, err;
  bool ok = form(desc, &text, &err);
  std::string dest = out == FORMST_TO_HOST ? "3" : out ? "buffer" : "0";
  tr("FormSt " + quote(desc ? desc->templ : nullptr) + " " + dest);
  if (!ok) {
    hostError(err);
    // A failed call leaves an empty string in a real buffer, so a plug-in that ignores the result
    // does not read old text. Values up to 0xFFFF, which include 0 and the code for host output,
    // are not treated as addresses.
    if ((uintptr_t)out > 0xFFFF) *out = 0;
    return 0;
  }
  if (out == FORMST_TO_HOST) {
    say(text);
  } else if ((uintptr_t)out <= 0xFFFF) {
    hostError("FormSt: destination " + std::to_string((uintptr_t)out) + " is neither a buffer nor 3");
    return 0;
  } else {
    // The size of the buffer is not passed, so it must have room for the formed text and its NUL.
    std::memcpy(out, text.c_str(), text.size() + 1);
    say("formed " + quote(text.c_str()));
  }
  return 1;
}

int32_t Host::SetVar(const char* name, const char* value) {
  tr("SetVar " + quote(name) + " " + quote(value));
  if (!name || !value) {
    hostError("SetVar: no name or no value");
    return 0;
  }
  drawing_.setVar(name, value);
  say("set $" + escaped(name) + " = " + quote(value));
  return 1;
}

// ---------------------------------------------------------------------------
// The display list.

int32_t Host::DLScan(int32_t zero, ScanProc visitor, uint32_t flags, int32_t u1, int32_t u2) {
  tr("DLScan " + std::to_string(zero) + " " + (visitor ? "visitor" : "0") + " " + hex(flags) + " " +
     std::to_string(u1) + " " + std::to_string(u2));
  if (zero != 0) {
    hostError("DLScan: the first argument is " + std::to_string(zero) + "; this host scans only list 0, the drawing");
    return 0;
  }
  if (!visitor) {
    hostError("DLScan: no visitor");
    return 0;
  }
  // All four scan flags are accepted, but only SCAN_TEXTS and SCAN_SELECTED are handed to the
  // drawing. SCAN_NEW and SCAN_ALL do not alter what it is asked for.
  if (flags & ~SCAN_KNOWN) {
    hostError("DLScan: flags " + hex(flags & ~SCAN_KNOWN) + " are not known to this host");
    return 0;
  }
  // The entities to visit are fixed before the first visit: copies made
  // during the scan are not among them, and an entity that is erased or
  // replaced before its turn is skipped.
  return drawing_.scan(flags & SCAN_TEXTS, flags & SCAN_SELECTED,
                       [&](uint8_t* rec) { return visitor(0, rec, u1, u2); });
}

// An entity that is still undrawn when the command ends is named in the transcript by the session.
int32_t Host::EUndraw(uint8_t* e) {
  tr("EUndraw " + addr(e));
  if (!drawing_.setDrawn(e, false)) {
    hostError("EUndraw: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  return 1;
}

int32_t Host::EDraw(uint8_t* e) {
  tr("EDraw " + addr(e));
  if (!drawing_.setDrawn(e, true)) {
    hostError("EDraw: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  return 1;
}

uint8_t* Host::DLClone(uint8_t* e) {
  // The name is taken before cloning, so the trace shows the argument in the state it had when the
  // call came.
  std::string arg = addr(e);
  uint8_t* c = drawing_.clone(e);
  if (!c) {
    tr("DLClone " + arg + " -> " + arg);
    hostError("DLClone: " + arg + " is not an entity of the drawing");
    // A failed clone hands back the caller's own pointer, not null.
    return e;
  }
  tr("DLClone " + arg + " -> " + addr(c));
  return c;
}

int32_t Host::DLSelect(uint8_t* e) {
  tr("DLSelect " + addr(e));
  if (!drawing_.select(e)) {
    hostError("DLSelect: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  return 1;
}

int32_t Host::DLErase(uint8_t* e) {
  tr("DLErase " + addr(e));
  if (!drawing_.erase(e)) {
    hostError("DLErase: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  return 1;
}

int32_t Host::MarkUndo() {
  tr("MarkUndo");
  drawing_.markUndo();
  return 1;
}

int32_t Host::ClearSel() {
  tr("ClearSel");
  drawing_.clearSelection();
  return 1;
}

uint8_t* Host::GetHeaderAdr() {
  tr("GetHeaderAdr -> header");
  return drawing_.header();
}

int32_t Host::UpdScreenTools() {
  tr("UpdScreenTools");
  return 1;
}

// ---------------------------------------------------------------------------
// The layer table.

int32_t Host::GetLayerNr(const char* name) {
  int32_t nr = name ? drawing_.layerNr(name) : INT32_MIN;
  // INT32_MIN is the drawing's mark for a name it does not have. The plug-in sees 0 in its place,
  // without a host error; a null name also gives 0, but with one.
  if (nr == INT32_MIN) nr = 0;
  tr("GetLayerNr " + quote(name) + " -> " + std::to_string(nr));
  if (!name) hostError("GetLayerNr: no name");
  return nr;
}

uint8_t* Host::GetIBlk(int32_t blk) {
  if (blk != IBLK_LAYERS) {
    tr("GetIBlk " + std::to_string(blk) + " -> 0");
    hostError("GetIBlk: block " + std::to_string(blk) + " does not exist; this host has block 3, the layer table");
    return nullptr;
  }
  tr("GetIBlk 3 -> block");
  return drawing_.block();
}

// The result tells whether the block now has the size: 1 it has, 0 it
// has not (and nothing of it changed).  A size past this host's largest
// block is refused, as a host with no more memory for the block would; a
// size that could not hold an empty table is the plug-in's error.
int32_t Host::SizeIBlk(int32_t blk, uint32_t size) {
  std::string call = "SizeIBlk " + std::to_string(blk) + " " + std::to_string(size);
  if (blk != IBLK_LAYERS) {
    tr(call + " -> 0");
    hostError("SizeIBlk: block " + std::to_string(blk) + " does not exist");
    return 0;
  }
  if (size < LBLK_ENTRIES + LENT_END_MARKER) {
    tr(call + " -> 0");
    hostError("SizeIBlk: cannot give block 3 " + std::to_string(size) + " bytes; an empty table takes " +
              std::to_string(LBLK_ENTRIES + LENT_END_MARKER));
    return 0;
  }
  if (size > HOST_BLOCK_MAX) {
    tr(call + " -> 0");
    // This goes to the transcript and not to hostError: a refused size is an outcome the plug-in
    // must handle, so it does not fail the run.
    say("the layer block cannot grow to " + std::to_string(size) + " bytes; this host gives it at most " +
        std::to_string(HOST_BLOCK_MAX) + ": resize refused");
    return 0;
  }
  // The block may move here, so an address from an earlier GetIBlk may be out of date after a
  // result of 1.
  drawing_.resizeBlock(size);
  tr(call + " -> 1");
  return 1;
}

int32_t Host::IBlkSVC(int32_t blk, int32_t code, uint8_t* b) {
  tr("IBlkSVC " + std::to_string(blk) + " " + std::to_string(code) + " " + addr(b));
  if (blk != IBLK_LAYERS || code != IBLKSVC_TAKE) {
    hostError("IBlkSVC: codes " + std::to_string(blk) + " " + std::to_string(code) +
              " are not known; this host takes 3 3 (take over the changed layer table)");
    return 0;
  }
  // The plug-in has changed the table in place, so there is nothing to copy. The address must be
  // the block's present one; one kept from before a move is refused and printed as "block(old)".
  if (b != drawing_.block()) {
    hostError("IBlkSVC: " + addr(b) + " is not the address of block 3");
    return 0;
  }
  std::string err;
  if (!drawing_.checkBlock(&err)) {
    hostError("IBlkSVC: the layer table is broken: " + err);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Dialogs and settings.

int32_t Host::GetColorNr() {
  int32_t v = session_.askColor();
  // The trace line contains the result, so it follows the lines the dialog itself puts in the
  // transcript.
  tr("GetColorNr -> " + std::to_string(v));
  return v;
}

int32_t Host::ErrorBox(const char* msg) {
  tr("ErrorBox " + quote(msg));
  // A message box is a warning event, not a host error, so a script goes on after it.
  session_.record(Event::line(Event::Kind::Warning, msg ? msg : ""));
  return 1;
}

int32_t Host::SetPickA(int32_t aperture) {
  tr("SetPickA " + std::to_string(aperture));
  if (opt_.withoutSetPickA) {
    hostError("SetPickA: this host leaves SetPickA out");
    return 0;
  }
  pickAperture_ = aperture;
  say("pick aperture " + std::to_string(aperture));
  // The aperture is not part of the drawing, so the session cannot see the change for itself;
  // without this call it could report that the command changed nothing.
  session_.settingChanged();
  return 1;
}

// ---------------------------------------------------------------------------
// Drawings and sessions.

bool Host::loadDrawing(const std::string& json, std::string* err) {
  // Parsing fills a separate object, and the drawing is touched only once the whole document has
  // been read.
  DrawingData data;
  if (!readJsonDrawing(json, &data, err)) return false;
  drawing_.assign(std::move(data));
  return true;
}

bool Host::writeDrawing(const std::function<void(std::string_view)>& sink, std::string* err) const {
  return writeJsonDrawing(drawing_, sink, err);
}

std::string Host::saveDrawing() const {
  std::string out, err;
  // The message is dropped here; writeDrawing is the call that reports it.
  writeJsonDrawing(drawing_, [&](std::string_view s) { out.append(s); }, &err);
  return out;
}

bool Host::runCommand(const std::string& name, std::string* err) { return session_.runCommand(name, answers, err); }

bool Host::runInfo() { return session_.runInfo(); }

bool Host::runScript(const std::string& script, std::string* err) { return session_.runScript(script, err); }

bool Host::runSession(LineSource& source, std::string* err) { return session_.runSession(source, err); }

// One run of a command: its handler, the requests it leaves to the host's
// loop, and its one CmdEnd.
void Host::runSlot(int slot, const std::string& name) {
  running_ = true;
  cmdEnds_ = 0;
  requestOpen_ = false;
  outstanding_ = nullptr;
  // With continueLater the handler returns while its request is still open, and the loop then
  // serves it. A continuation that asks again reopens the request and keeps the loop going, so a
  // long chain of questions does not nest deeper on the stack. Without continueLater each
  // continuation runs inside the ReqData that asked.
  record_->cmdTable[slot]();
  while (opt_.continueLater && requestOpen_) serveRequest();
  if (requestOpen_) {
    // Only a request the host refused to serve is left: drop it.
    requestOpen_ = false;
    outstanding_ = nullptr;
  }
  running_ = false;
  if (cmdEnds_ == 0)
    hostError(name + ": the run ended without CmdEnd");
  else if (cmdEnds_ > 1)
    hostError(name + ": CmdEnd was called " + std::to_string(cmdEnds_) + " times in one run");
}

void Host::runInfoEntry() {
  // While this is set, ReqData and CmdEnd are refused: the information entry, slot 0, can neither
  // ask questions nor end a command.
  inInfo_ = true;
  record_->cmdTable[0]();
  inInfo_ = false;
}

}  // namespace xphost
