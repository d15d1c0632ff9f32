// The host: loading the plug-in, its entry points, and sessions.
#include "xphost/host.h"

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

// The host that is current for the plug-in's calls. It is borrowed, not owned: the constructor and
// load() set it, and the destructor and unload() give it back.
Host* g_current = nullptr;

// The drawing a host starts with: the two fixed layers, no entities.
const char* kEmptyDrawing = R"({
  "header": {"cur_color": 0, "cur_layer": 1, "inch_per_unit": 1},
  "layers": {"next_nr": 256, "entries": [{"nr": 0, "name": "MERGE"}, {"nr": 1, "name": "STANDARD"}]},
  "entities": []
})";

// The handle of the running program itself, which XPRegCmd hands to the plug-in in the record. On
// POSIX a null name asks dlopen for the main program, and the static keeps that handle, so it is
// opened once.
void* ownModule() {
#ifdef _WIN32
  return GetModuleHandleA(nullptr);
#else
  static void* self = dlopen(nullptr, RTLD_NOW);
  return self;
#endif
}

// A null pointer comes out as a bare 0, so the trace tells it from the empty text "". Line breaks,
// tabs and bytes outside 0x20 to 0x7E are escaped, which keeps each value on one line of plain
// ASCII: the byte 0xE4 is shown as \xe4.
std::string quote(const char* s) {
  if (!s) return "0";
  std::string q = "\"";
  for (const char* p = s; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\') {
      q += '\\';
      q += (char)c;
    } else if (c == '\n') {
      q += "\\n";
    } else if (c == '\t') {
      q += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      q += buf;
    } else {
      q += (char)c;
    }
  }
  return q + "\"";
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) a++;
  while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

std::string upper(std::string s) {
  for (char& c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}

// Takes the whole text as one decimal number or refuses it, and leaves *v alone on failure. The
// wide strtoll lets the range be tested afterwards: 2147483648 parses but is refused as above
// INT32_MAX, and "12a" is refused because the end was not reached.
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
  // ERANGE is set for results too small as well as too large. Only the overflow is refused: "1e50"
  // fails, while "1e-50" is taken as whatever tiny value or zero strtof made of it.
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

// Scan flags.
enum : uint32_t {
  SCAN_TEXTS = 0x800,      // texts only
  SCAN_NEW = 0x1000,       // with SCAN_SELECTED: the selection just made
  SCAN_ALL = 0x2000,       // the whole display list
  SCAN_SELECTED = 0x10000, // selected entities only
  // DLScan refuses flags outside this mask. Of those inside it, only SCAN_TEXTS and SCAN_SELECTED
  // narrow what is visited; the other two are accepted and change nothing in the scan.
  SCAN_KNOWN = SCAN_TEXTS | SCAN_NEW | SCAN_ALL | SCAN_SELECTED,
};

// The longest text a sub-kind 2 request takes, by its flags.
uint32_t maxText(uint32_t flags) { return flags & REQF_LAYERNAME ? 255 : 127; }

// A loaded module that exports no host entry point.
void* otherModule() {
#ifdef _WIN32
  return GetModuleHandleA("kernel32.dll");
#else
  // RTLD_NOLOAD loads nothing: it gives a handle only if the library is in the process already.
  static void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  return libc;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------

Host::Host(Options options) : opt_(options) {
  // Hosts nest: the one that was current is remembered here, and the destructor makes it current
  // again, provided this host is still the current one by then.
  previous_ = g_current;
  g_current = this;
  std::string err;
  loadDrawing(kEmptyDrawing, &err);
}

Host::~Host() {
  // The plug-in goes first, while the host's tables still exist, because its withdrawal calls back
  // into this object.
  unload();
  if (g_current == this) g_current = previous_;
}

Host* Host::current() { return g_current; }

// A host holds one plug-in at a time. The plug-in may register while it is being loaded, so this
// host has to be current before the library call. After a success it stays current; after a
// failure the former host is put back.
bool Host::load(const std::string& path, std::string* err) {
  if (module_) {
    *err = "a plug-in is loaded already";
    return false;
  }
  Host* saved = g_current;
  g_current = this;  // registration comes to this host
#ifdef _WIN32
  module_ = LoadLibraryA(path.c_str());
  if (!module_) {
    *err = path + ": cannot load the plug-in (error " + std::to_string(GetLastError()) + ")";
    g_current = saved;
    return false;
  }
#else
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    *err = dlerror();
    g_current = saved;
    return false;
  }
#endif
  return true;
}

// Does nothing without a module, so the destructor can call it after an explicit unload.
void Host::unload() {
  if (!module_) return;
  Host* saved = g_current;
  g_current = this;  // the withdrawal comes to this host
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module_));
#else
  dlclose(module_);
#endif
  g_current = saved == this || saved == nullptr ? this : saved;
  module_ = nullptr;
  // A proper withdrawal has cleared record_ through XPUnregCmd by now. If it is still set, it is
  // the record of a plug-in that has been unloaded and must not be read again, so it is dropped.
  if (record_) {
    say("the plug-in did not withdraw its commands when it was unloaded");
    record_ = nullptr;
  }
}

std::vector<std::string> Host::commandNames() const {
  std::vector<std::string> names;
  if (!record_ || !record_->cmdNames) return names;
  // cmdNames is a run of zero-terminated names closed by an empty one: "MOVE\0COPY\0\0" gives two
  // names. The name at index i belongs to cmdTable[i + 1], since entry 0 is the information entry.
  for (const char* p = record_->cmdNames; *p; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// ---------------------------------------------------------------------------
// Output.

void Host::say(const std::string& line, char kind) {
  // The transcript and the trace are separate lists, but both feed onLine as they grow. The
  // listener tells them apart by the kind: 'r' for a trace line, 'a' for an echoed command or
  // answer.
  transcript_.push_back(line);
  if (onLine) onLine(kind, line);
}

void Host::call(const char* name, std::vector<uint32_t> args) { calls.push_back({name, std::move(args)}); }

void Host::tr(const std::string& line) {
  trace_.push_back(line);
  if (onLine) onLine('r', line);
}

// The line number goes only into errors_, by which the run functions judge success; the transcript
// gets the bare message. line_ is 0 outside a session, and then there is no prefix.
void Host::hostError(const std::string& msg) {
  std::string m = line_ > 0 ? "line " + std::to_string(line_) + ": " + msg : msg;
  errors_.push_back(m);
  say("error: " + msg);
}

// Turns a pointer into a name for traces and messages, such as "#12" or "#12(erased)" for an
// entity. The current block is tested before the lists of blocks, so it is never called old. A
// pointer the host does not know is shown as hex, cut to 32 bits.
std::string Host::addr(const void* p) const {
  if (!p) return "0";
  if (Rec* r = recAt(static_cast<const uint8_t*>(p))) {
    std::string s = "#" + std::to_string(r->id);
    switch (r->state) {
      case State::Live: return s;
      case State::Replaced: return s + "(old)";
      case State::Erased: return s + "(erased)";
      case State::Gone: return s + "(gone)";
    }
  }
  if (p == header_.data()) return "header";
  if (p == block_) return "block";
  for (auto& b : blocks_)
    if (p == b.get()) return "block(old)";
  for (uint8_t* b : guarded_)
    if (p == b) return "block(old)";
  if (p == record_) return "record";
  return hex((uint32_t)(uintptr_t)p);
}

// ---------------------------------------------------------------------------
// Registration.

int32_t Host::XPRegCmd(XPRecord* rec) {
  // The record is kept by address, not copied: commandNames and the run functions read it later,
  // so it must stay in place until it is withdrawn. A refused registration leaves it untouched.
  // hostModule is filled in for the plug-in, and with withoutSetPickA it names a module without
  // the host's entry points.
  tr("XPRegCmd " + std::string(rec ? "record" : "0"));
  if (!rec) {
    hostError("XPRegCmd: no record");
    return 0;
  }
  if (opt_.refuseRegistration) return 0;
  record_ = rec;
  rec->hostModule = opt_.withoutSetPickA ? otherModule() : ownModule();
  return 1;
}

int32_t Host::XPUnregCmd(XPRecord* rec) {
  // Traced before record_ is cleared, since addr() names the pointer "record" only while it is the
  // registered one.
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
  // The record is packed, so its fields are read by byte offset: the one-byte mark at 0x0C puts
  // the pointers after it at the odd offsets 0x0D, 0x11 and 0x19.
  const auto* b = reinterpret_cast<const uint8_t*>(req);
  uint32_t head = get4(b), sub = get4(b + 4), flags = get4(b + 8), kind = get4(b + 0x15);
  uint32_t mark = get1(b + 0x0C), dest = get4(b + 0x0D), prompt = get4(b + 0x11), next = get4(b + 0x19);
  std::string bad = "the request record breaks the DataReq layout: ";
  // In these returns the comma operator sets *err first and then gives false as the result.
  if (head != REQ_HEAD) return *err = bad + "head " + hex(head) + ", not 0x31", false;
  if (mark != REQ_MARK) return *err = bad + "mark " + std::to_string(mark) + " at +0x0C, not 2", false;
  // The last field starts at 0x19 and takes four bytes, so the tail runs from 0x1D to 0x33, 23
  // bytes in a record of 52.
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
  // This holds both ways: the two picking sub-kinds need KIND_PICK, and the others may not use it.
  if (pickSub != (kind == KIND_PICK))
    return *err = "ReqData: sub-kind " + std::to_string(sub) + " cannot be asked with kind " + std::to_string(kind),
           false;
  // Only a text request takes flags, and at most one of the two, as the pair is refused below.
  uint32_t allowed = sub == REQ_STRING ? (REQF_VARNAME | REQF_LAYERNAME) : 0;
  if ((flags & ~allowed) || (flags & REQF_VARNAME && flags & REQF_LAYERNAME))
    return *err = "ReqData: flags " + hex(flags) + " are not known for sub-kind " + std::to_string(sub), false;
  // A selection needs no destination because store() puts it into the host's own sel_.
  if (!dest && sub != REQ_SELECT) return *err = "ReqData: no destination", false;
  if (!prompt) return *err = "ReqData: no prompt", false;
  if (!next) return *err = "ReqData: no continuation", false;
  return true;
}

// Refuses a request that is malformed or comes at the wrong moment, and otherwise makes it the
// outstanding one. It is then answered before this call returns, and the result is the
// continuation's; with continueLater the call returns 0 and runSlot serves the request once the
// plug-in has returned.
int32_t Host::ReqData(const DataReq* req) {
  if (!req) {
    tr("ReqData 0");
    hostError("ReqData: no request record");
    return 0;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(req);
  std::string prompt, ferr;
  const FormDesc* pd = reinterpret_cast<const FormDesc*>((uintptr_t)get4(b + 0x11));
  // The prompt is formed before the checks so that the trace shows a refused request too. If it
  // cannot be formed, the trace falls back on the raw template.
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
  outstanding_ = req;
  requestOpen_ = true;
  if (opt_.continueLater) return 0;
  return serveRequest();
}

int32_t Host::resume(int32_t abort) {
  if (!requestOpen_) {
    hostError("a continuation for a request that is not outstanding");
    return 0;
  }
  const DataReq* r = outstanding_;
  // The request is closed before the continuation runs, because the continuation may ask the next
  // one through ReqData, which refuses while a request is open.
  outstanding_ = nullptr;
  requestOpen_ = false;
  return r->next(abort, 0, 0);
}

// Answers the outstanding request from outside a line source. An answer that does not fit sets
// *err and leaves the request open, so the caller can try again; it does not go into errors_.
bool Host::answer(const std::string& line, std::string* err) {
  if (!requestOpen_) {
    hostError("a continuation for a request that is not outstanding");
    *err = errors_.back();
    return false;
  }
  int32_t abort = 0;
  if (!store(outstanding_, line, &abort, err)) return false;
  std::string prompt, ferr;
  form(outstanding_->prompt, &prompt, &ferr);
  say(prompt + line, 'a');
  resume(abort);
  return true;
}

// The session answers the outstanding request; a person who answers
// wrongly is asked again, a script fails and the request is cancelled.
int32_t Host::serveRequest() {
  const DataReq* req = outstanding_;
  std::string prompt, ferr;
  form(req->prompt, &prompt, &ferr);
  // A request with an empty prompt is shown by what it asks for.
  if (prompt.empty())
    prompt = req->subKind == REQ_SELECT ? "[selection] " : req->subKind == REQ_PICK ? "[entity] " : "[value] ";
  // A person choosing a layer, or naming a new one, sees the layer table.
  if (source_ && source_->interactive() &&
      (req->subKind == REQ_LAYER || (req->subKind == REQ_STRING && req->kind == KIND_LIST))) {
    std::string list;
    // The size stored in the block is limited to the bytes really allocated, so a wrong value
    // there cannot lead the walk past the end.
    uint32_t size = std::min(get4(block_ + LBLK_SIZE), blockCap_);
    for (uint32_t pos = LBLK_ENTRIES; pos + 4 <= size;) {
      uint32_t es = get4(block_ + pos);
      // An entry must have room for at least the name's terminator, end inside the table and hold
      // that terminator. The tests run in this order because memchr needs a valid length. An entry
      // of size 0 also stops here; otherwise pos would never advance.
      if (es < LENT_NAME + 1 || es > size - pos || !std::memchr(block_ + pos + LENT_NAME, 0, es - LENT_NAME)) break;
      list += (list.empty() ? "" : ", ") + std::to_string(get2s(block_ + pos + LENT_NR)) + " " +
              reinterpret_cast<const char*>(block_ + pos + LENT_NAME);
      pos += es;
    }
    say("(layers: " + list + ")");
  }
  for (;;) {
    std::string line;
    int no = 0;
    // With no lines left the request is cancelled rather than dropped, so the plug-in still gets
    // its continuation and can end the command. If it asks again, it comes here again.
    if (!source_ || !source_->next(prompt, &line, &no)) {
      say(prompt + "ESC", 'a');
      say("the session ended with a request pending: cancelled");
      return resume(1);
    }
    line_ = no;
    int32_t abort = 0;
    std::string err;
    if (store(req, line, &abort, &err)) {
      say(prompt + line, 'a');
      return resume(abort);
    }
    // The message for a person goes through say(), not hostError(), so a mistyped answer does not
    // count against the run.
    if (source_->interactive()) {
      say(err);
      continue;
    }
    say(prompt + line, 'a');
    hostError(err);
    say("the request is cancelled");
    return resume(1);
  }
}

// Replaces $name by the macro variable's value and $$ by one dollar sign; a $ with no name after
// it stays. With x = 7, "a$$b $x" becomes "a$b 7". The name is the longest run of letters, digits
// and underscores, so "$x0" asks for x0. Inserted values are not scanned again.
bool Host::substitute(const std::string& in, std::string* out, std::string* err) const {
  out->clear();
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
    auto it = vars_.find(name);
    if (it == vars_.end()) {
      *err = "no macro variable \"" + name + "\"";
      return false;
    }
    *out += it->second;
    // The loop's own increment then moves on to j, the first character after the name.
    i = j - 1;
  }
  return true;
}

// Turns one line into the value the request asks for. The destination is written only after the
// whole answer has been accepted, so a refused one leaves it as it was. A cancelled request
// returns true with *abort set to 1, and nothing is stored.
bool Host::store(const DataReq* req, const std::string& raw, int32_t* abort, std::string* err) {
  uint32_t sub = req->subKind;
  *abort = 0;
  // ESC is looked for before substitution, so a variable whose value is ESC does not cancel.
  if (trim(raw) == "ESC") {
    *abort = 1;
    return true;
  }
  std::string line;
  if (!substitute(raw, &line, err)) return false;
  // A text answer keeps the blanks at its ends.
  if (sub != REQ_STRING) line = trim(line);
  std::string want = std::string("the answer must be ") + subKindName(sub);
  switch (sub) {
    case REQ_REAL:
    case REQ_HOSTVAL: {
      float f;
      if (!parseFloat(line, &f)) return *err = want + ", not \"" + line + "\"", false;
      std::memcpy(req->dest, &f, 4);
      return true;
    }
    case REQ_STRING: {
      // Two quote marks stand for the empty text, which a script cannot give otherwise because its
      // blank lines are dropped.
      if (line == "\"\"") line.clear();
      // The limit leaves out the terminating zero, which is copied as well: the destination needs
      // 128 bytes, or 256 for a layer name.
      uint32_t max = maxText(req->flags);
      if (line.size() > max) {
        *err = "the answer has " + std::to_string(line.size()) + " characters; this request takes at most " +
               std::to_string(max);
        return false;
      }
      std::memcpy(req->dest, line.c_str(), line.size() + 1);
      return true;
    }
    case REQ_SELECT: {
      // The new selection is gathered aside and replaces sel_ only when every id has proved live,
      // so one wrong id leaves the old selection whole. "#12, 14 12" gives 12 and 14; an empty
      // line selects nothing, like "none".
      std::set<int> s;
      if (line == "all") {
        for (Rec* r : list_) s.insert(r->id);
      } else if (line != "none") {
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
            if (!parseInt32(w, &id)) return *err = "a selection is \"all\", \"none\" or entity ids, not \"" + line + "\"", false;
            if (!liveRec(id)) return *err = "no entity has the id " + std::to_string(id), false;
            s.insert(id);
          }
          p = q;
        }
      }
      sel_ = s;
      return true;
    }
    case REQ_PICK: {
      uint8_t* e = nullptr;
      if (line != "none") {
        std::string w = !line.empty() && line[0] == '#' ? line.substr(1) : line;
        int32_t id;
        if (!parseInt32(w, &id)) return *err = "a pick is an entity id or \"none\", not \"" + line + "\"", false;
        Rec* r = liveRec(id);
        if (!r) return *err = "no entity has the id " + std::to_string(id), false;
        // The plug-in gets the address of the entity's own bytes, stored in four bytes like the
        // pointers in the request record; "none" stores null.
        e = r->bytes.data();
      }
      std::memcpy(req->dest, &e, 4);
      return true;
    }
    case REQ_LAYER: {
      int32_t v;
      // A number is tried before a name, so a layer named "12" cannot be chosen by that name. The
      // number itself is not looked up in the table.
      if (!parseInt32(line, &v)) {
        v = GetLayerNrQuiet(line);
        if (v == INT32_MIN) return *err = "no layer has the name \"" + line + "\"", false;
      }
      std::memcpy(req->dest, &v, 4);
      return true;
    }
    default: {
      int32_t v;
      if (!parseInt32(line, &v)) return *err = want + ", not \"" + line + "\"", false;
      std::memcpy(req->dest, &v, 4);
      return true;
    }
  }
}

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
  // The error is recorded, but the call still counts: runSlot expects exactly one CmdEnd in a run.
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
    // A real buffer is left holding an empty text after a failure. Values up to 0xFFFF are taken
    // as codes, not addresses, and are never written through.
    if ((uintptr_t)out > 0xFFFF) *out = 0;
    return 0;
  }
  if (out == FORMST_TO_HOST) {
    say(text);
  } else if ((uintptr_t)out <= 0xFFFF) {
    hostError("FormSt: destination " + std::to_string((uintptr_t)out) + " is neither a buffer nor 3");
    return 0;
  } else {
    // The call passes no buffer size, so the caller must have room for the formed text and its
    // terminating zero.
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
  // Later answers reach this value as $name. substitute() reads only letters, digits and
  // underscores as a name, so a variable with other characters in its name cannot be used there.
  vars_[name] = value;
  say("set $" + std::string(name) + " = " + quote(value));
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
  if (flags & ~SCAN_KNOWN) {
    hostError("DLScan: flags " + hex(flags & ~SCAN_KNOWN) + " are not known to this host");
    return 0;
  }
  // The entities to visit are fixed before the first visit: copies made
  // during the scan are not among them, and an entity that is erased or
  // replaced before its turn is skipped.
  std::vector<Rec*> visit;
  for (Rec* r : list_) {
    if ((flags & SCAN_TEXTS) && r->bytes[ENT_ETYPE] != ET_TEXT) continue;
    if ((flags & SCAN_SELECTED) && !sel_.count(r->id)) continue;
    visit.push_back(r);
  }
  // Counts the visits made, including the one that stopped the scan: if the third visitor call
  // returns nonzero, the result is 3.
  int32_t n = 0;
  for (Rec* r : visit) {
    if (r->state != State::Live) continue;
    n++;
    if (visitor(0, r->bytes.data(), u1, u2) != 0) break;
  }
  return n;
}

int32_t Host::EUndraw(uint8_t* e) {
  tr("EUndraw " + addr(e));
  Rec* r = recAt(e);
  // Unlike EDraw, this accepts a replaced record, so the old copy can still be undrawn after
  // DLClone. The copy has its own drawn flag, which this does not change.
  if (!r || r->state == State::Erased || r->state == State::Gone) {
    hostError("EUndraw: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  r->drawn = false;
  return 1;
}

int32_t Host::EDraw(uint8_t* e) {
  tr("EDraw " + addr(e));
  Rec* r = recAt(e);
  if (!r || r->state != State::Live) {
    hostError("EDraw: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  // runSlot lists the entities whose flag is still false when a command ends.
  r->drawn = true;
  return 1;
}

// Puts a copy in the entity's place. It keeps the id and the position in the list, so a selection,
// which is held by id, covers the copy too. The old record stays behind as replaced, and its
// address can still be named. On failure the result is the pointer passed in, not null.
uint8_t* Host::DLClone(uint8_t* e) {
  Rec* r = recAt(e);
  if (!r || r->state != State::Live) {
    tr("DLClone " + addr(e) + " -> " + addr(e));
    hostError("DLClone: " + addr(e) + " is not an entity of the drawing");
    return e;
  }
  // Taken before the state changes; afterwards the same address would be named "(old)" in the
  // trace.
  std::string arg = addr(e);
  Rec* c = newRec(r->id, r->bytes);
  c->drawn = r->drawn;
  for (Rec*& slot : list_)
    if (slot == r) slot = c;
  r->state = State::Replaced;
  tr("DLClone " + arg + " -> " + addr(c->bytes.data()));
  return c->bytes.data();
}

int32_t Host::DLSelect(uint8_t* e) {
  tr("DLSelect " + addr(e));
  Rec* r = recAt(e);
  if (!r || r->state != State::Live) {
    hostError("DLSelect: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  sel_.insert(r->id);
  return 1;
}

int32_t Host::DLErase(uint8_t* e) {
  tr("DLErase " + addr(e));
  Rec* r = recAt(e);
  if (!r || r->state != State::Live) {
    hostError("DLErase: " + addr(e) + " is not an entity of the drawing");
    return 0;
  }
  for (size_t i = 0; i < list_.size(); i++)
    if (list_[i] == r) list_.erase(list_.begin() + (long)i);
  // The record leaves the list but is not freed here, so a scan under way can see its state and
  // skip it, and a later call with its address gets a clear message.
  r->state = State::Erased;
  sel_.erase(r->id);
  return 1;
}

int32_t Host::MarkUndo() {
  tr("MarkUndo");
  // One UNDO goes back to the latest of these marks, so a command has to set it before its first
  // change. Changes made without a mark are undone together with those after the previous one.
  undo_.push_back(snapshot());
  return 1;
}

int32_t Host::ClearSel() {
  tr("ClearSel");
  sel_.clear();
  return 1;
}

uint8_t* Host::GetHeaderAdr() {
  tr("GetHeaderAdr -> header");
  // This is the host's own header, not a copy: what the plug-in writes there takes effect at once.
  return header_.data();
}

int32_t Host::UpdScreenTools() {
  tr("UpdScreenTools");
  return 1;
}

// ---------------------------------------------------------------------------
// The layer table.

int32_t Host::GetLayerNrQuiet(const std::string& name) const {
  uint32_t size = get4(block_ + LBLK_SIZE);
  if (size > blockCap_) size = blockCap_;
  uint32_t pos = LBLK_ENTRIES;
  while (pos + 4 <= size) {
    uint32_t es = get4(block_ + pos);
    // The smallest size allowed here keeps the walk moving forward; a broken entry ends the
    // search.
    if (es < LENT_NAME + 1 || es > size - pos) break;
    const char* n = reinterpret_cast<const char*>(block_ + pos + LENT_NAME);
    if (std::memchr(n, 0, es - LENT_NAME) && name == n) return get2s(block_ + pos + LENT_NR);
    pos += es;
  }
  return INT32_MIN;
}

int32_t Host::GetLayerNr(const char* name) {
  int32_t nr = name ? GetLayerNrQuiet(name) : INT32_MIN;
  // An unknown name gives 0 without an error. That is also the number of the layer MERGE in the
  // starting drawing, so the plug-in cannot tell the two apart by the result.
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
  // The address holds only until SizeIBlk moves the block; after that it has to be fetched again.
  return block_;
}

int32_t Host::SizeIBlk(int32_t blk, uint32_t size) {
  tr("SizeIBlk " + std::to_string(blk) + " " + std::to_string(size));
  if (blk != IBLK_LAYERS) {
    hostError("SizeIBlk: block " + std::to_string(blk) + " does not exist");
    return 0;
  }
  if (size < LBLK_ENTRIES + LENT_END_MARKER || size > HOST_BLOCK_MAX) {
    hostError("SizeIBlk: cannot give block 3 " + std::to_string(size) + " bytes (" +
              std::to_string(LBLK_ENTRIES + LENT_END_MARKER) + " to " + std::to_string(HOST_BLOCK_MAX) + ")");
    return 0;
  }
  // With moveBlockOnResize even a size that fits takes the moving path, so a plug-in that keeps
  // the old address is found out.
  if (!opt_.moveBlockOnResize && size <= blockCap_) {
    // It fits where it is: bytes past the new size are cleared.
    std::memset(block_ + size, 0, blockCap_ - size);
    return 1;
  }
  // The smaller of the two sizes is passed on, so neither a shrunk nor a grown block is read or
  // filled past its end. The slack lets later small growth stay in place; guardBuffers does
  // without it.
  moveBlock(block_, std::min(size, blockCap_), opt_.guardBuffers ? size : size + HOST_BLOCK_SLACK);
  return 1;
}

// The plug-in edits the layer table in place and then reports it here to be checked. An address
// from before a move is refused. A broken table is reported, but its bytes are not put back.
int32_t Host::IBlkSVC(int32_t blk, int32_t code, uint8_t* b) {
  tr("IBlkSVC " + std::to_string(blk) + " " + std::to_string(code) + " " + addr(b));
  if (blk != IBLK_LAYERS || code != IBLKSVC_TAKE) {
    hostError("IBlkSVC: codes " + std::to_string(blk) + " " + std::to_string(code) +
              " are not known; this host takes 3 3 (take over the changed layer table)");
    return 0;
  }
  if (b != block_) {
    hostError("IBlkSVC: " + addr(b) + " is not the address of block 3");
    return 0;
  }
  std::string err;
  if (!checkBlock(block_, &err)) {
    hostError("IBlkSVC: the layer table is broken: " + err);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Dialogs and settings.

int32_t Host::GetColorNr() {
  int32_t v = -1;
  const char* prompt = "Color (dialog): ";
  for (;;) {
    std::string line;
    int no = 0;
    if (!source_ || !source_->next(prompt, &line, &no)) {
      say(std::string(prompt) + "ESC", 'a');
      say("the session ended in the colour dialog: no colour");
      break;
    }
    line_ = no;
    std::string text, err;
    if (trim(line) == "ESC") {
      say(std::string(prompt) + line, 'a');
      break;
    }
    bool ok = substitute(line, &text, &err);
    if (ok && !parseInt32(trim(text), &v)) {
      ok = false;
      err = "the colour dialog takes a colour number or ESC, not \"" + trim(text) + "\"";
    }
    if (ok) {
      say(std::string(prompt) + line, 'a');
      break;
    }
    v = -1;
    if (source_->interactive()) {
      say(err);
      continue;
    }
    say(std::string(prompt) + line, 'a');
    hostError(err);
    break;
  }
  // Traced last because the line carries the result, so it follows the transcript lines of the
  // dialog.
  tr("GetColorNr -> " + std::to_string(v));
  return v;
}

int32_t Host::ErrorBox(const char* msg) {
  tr("ErrorBox " + quote(msg));
  // The plug-in's own error message is only shown: it does not go into errors_, and the run can
  // still succeed.
  say("error box: " + std::string(msg ? msg : ""));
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
  return 1;
}

// ---------------------------------------------------------------------------
// Sessions.

namespace {

// Feeds a script's lines to the session, with blank lines and those starting with # dropped but
// the numbering kept: in "# a", "MOVE", "", "all" the two lines left are 2 and 4. An entity id
// that begins an answer line must therefore be written without its #.
class ScriptSource : public LineSource {
 public:
  explicit ScriptSource(const std::string& text) {
    size_t p = 0;
    int no = 0;
    // The test includes the end of the text so that a last line without a line break is read.
    // After a final line break this adds one empty line, which is dropped.
    while (p <= text.size()) {
      size_t q = text.find('\n', p);
      if (q == std::string::npos) q = text.size();
      std::string l = text.substr(p, q - p);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      no++;
      std::string t = trim(l);
      // The line is kept untrimmed, since blanks at its ends matter in a text answer.
      if (!t.empty() && t[0] != '#') lines_.emplace_back(no, l);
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

}  // namespace

namespace {

// Takes answers from the front of the caller's own queue, which must outlive this object; those
// not used stay there. The line number is 0, so errors carry no line prefix.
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

}  // namespace

// Runs one command with its answers taken from the queue. The name must match in case, unlike in a
// session. The former source is put back before returning, since q ends with this call, and the
// first error is the one reported.
bool Host::runCommand(const std::string& name, std::string* err) {
  QueueSource q(answers);
  LineSource* saved = source_;
  source_ = &q;
  errors_.clear();
  line_ = 0;
  auto names = commandNames();
  bool found = false;
  for (size_t i = 0; i < names.size() && !found; i++)
    if (names[i] == name) {
      found = true;
      runSlot((int)i + 1, names[i]);
    }
  if (!found) hostError("unknown command \"" + name + "\"");
  source_ = saved;
  if (errors_.empty()) return true;
  *err = errors_.front();
  return false;
}

bool Host::runInfo() {
  errors_.clear();
  line_ = 0;
  runInfoEntry();
  return errors_.empty();
}

bool Host::runScript(const std::string& script, std::string* err) {
  ScriptSource src(script);
  return runSession(src, err);
}

// Commands and answers come from the same source: a command reads the lines after its own as
// answers, and the next line left is the next command. A script stops at its first error; for a
// person the errors are cleared and the session goes on.
bool Host::runSession(LineSource& source, std::string* err) {
  LineSource* saved = source_;
  source_ = &source;
  errors_.clear();
  std::string line;
  int no = 0;
  bool ok = true;
  while (source.next("xphost> ", &line, &no)) {
    line_ = no;
    runLine(trim(line));
    if (!errors_.empty()) {
      if (source.interactive()) {
        errors_.clear();
        continue;
      }
      *err = errors_.front();
      ok = false;
      break;
    }
  }
  source_ = saved;
  line_ = 0;
  return ok;
}

bool Host::runLine(const std::string& line) {
  std::string cmd = upper(line);
  // The host's own words come first, so a plug-in command with the same name cannot be reached
  // from a session, only through runCommand.
  if (cmd == "UNDO") return runUndo();
  if (cmd == "INFO") return runInfoEntry();
  if (cmd == "LIST" || cmd == "LAYERS" || cmd == "VARS" || cmd == "HELP") {
    hostCommandList(cmd);
    return true;
  }
  auto names = commandNames();
  for (size_t i = 0; i < names.size(); i++)
    if (upper(names[i]) == cmd) return runSlot((int)i + 1, names[i]);
  if (!record_)
    hostError("\"" + line + "\": no plug-in is loaded, so there are only the host commands (HELP)");
  else
    hostError("unknown command \"" + line + "\" (HELP lists the commands)");
  return false;
}

bool Host::runSlot(int slot, const std::string& name) {
  // Kept only to describe what the command changed; UNDO uses the snapshots of MarkUndo.
  Snapshot before = snapshot();
  say("> " + name, 'a');
  size_t errs = errors_.size();
  running_ = true;
  cmdEnds_ = 0;
  requestOpen_ = false;
  outstanding_ = nullptr;
  // Normally the whole chain of requests and continuations runs inside this call. With
  // continueLater the plug-in returns after asking, and the loop below serves one request at a
  // time, as each continuation may open another.
  record_->cmdTable[slot]();
  while (opt_.continueLater && requestOpen_) serveRequest();
  if (requestOpen_) {
    // Only a request the host refused to serve is left: drop it.
    requestOpen_ = false;
    outstanding_ = nullptr;
  }
  // Cleared only after the last continuation, because ReqData and CmdEnd are refused when no
  // command is running.
  running_ = false;
  if (cmdEnds_ == 0)
    hostError(name + ": the run ended without CmdEnd");
  else if (cmdEnds_ > 1)
    hostError(name + ": CmdEnd was called " + std::to_string(cmdEnds_) + " times in one run");
  for (Rec* r : list_)
    if (!r->drawn) say("#" + std::to_string(r->id) + " is left undrawn");
  describeChanges(before);
  // Compares with the count at the start, so errors from before this run do not make it fail.
  return errors_.size() == errs;
}

bool Host::runInfoEntry() {
  say("> INFO", 'a');
  if (!record_) {
    hostError("INFO: no plug-in is loaded");
    return false;
  }
  size_t errs = errors_.size();
  // While this is set, ReqData and CmdEnd are refused: the information entry may neither ask for
  // anything nor end a command.
  inInfo_ = true;
  record_->cmdTable[0]();
  inInfo_ = false;
  return errors_.size() == errs;
}

bool Host::runUndo() {
  say("> UNDO", 'a');
  if (undo_.empty()) {
    say("nothing to undo");
    return true;
  }
  Snapshot before = snapshot();
  // The snapshot is restored before it is popped, since restore() is given the element itself.
  restore(undo_.back());
  undo_.pop_back();
  describeChanges(before);
  return true;
}

}  // namespace xphost
