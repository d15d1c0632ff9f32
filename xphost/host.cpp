#include "xphost/host.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace xphost {

static Host* g_current = nullptr;

Host::Host() { g_current = this; }
Host::~Host() {
  unload();
  if (g_current == this) g_current = nullptr;
}

Host& Host::current() { return *g_current; }

static void* ownModule() {
#ifdef _WIN32
  return GetModuleHandleA(nullptr);
#else
  return dlopen(nullptr, RTLD_NOW);
#endif
}

bool Host::load(const std::string& path, std::string* error) {
#ifdef _WIN32
  module_ = LoadLibraryA(path.c_str());
  if (!module_) {
    *error = path + ": cannot load (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
#else
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    *error = dlerror();
    return false;
  }
#endif
  return true;
}

void Host::unload() {
  if (!module_) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module_));
#else
  dlclose(module_);
#endif
  module_ = nullptr;
}

std::vector<std::string> Host::commandNames() const {
  std::vector<std::string> names;
  if (!record_) return names;
  for (const char* p = record_->cmdNames; *p; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

int32_t Host::regCmd(XPRecord* rec) {
  calls.push_back({"XPRegCmd", {(uint32_t)(uintptr_t)rec}});
  record_ = rec;
  rec->hostModule = ownModule();
  return 1;
}

int32_t Host::unregCmd(XPRecord* rec) {
  calls.push_back({"XPUnregCmd", {(uint32_t)(uintptr_t)rec}});
  if (rec == record_) record_ = nullptr;
  return 1;
}

bool Host::runInfo() {
  if (!record_) return false;
  record_->cmdTable[0]();
  return true;
}

bool Host::runCommand(const std::string& name, std::string* error) {
  auto names = commandNames();
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i] != name) continue;
    cmdEnds_ = 0;
    running_ = true;
    transcript.push_back("> " + name);
    record_->cmdTable[i + 1]();
    running_ = false;
    if (cmdEnds_ != 1) {
      *error = name + ": ended " + std::to_string(cmdEnds_) + " times";
      return false;
    }
    return true;
  }
  *error = name + ": no such command";
  return false;
}

int32_t Host::reqData(const DataReq* req) {
  calls.push_back({"ReqData", {(uint32_t)(uintptr_t)req}});
  std::string prompt = form(req->prompt);
  std::string answer = "ESC";
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  transcript.push_back(prompt + answer);
  int32_t abort = answer == "ESC" ? 1 : 0;
  if (!abort) {
    switch (req->subKind) {
      case REQ_INT: case REQ_COLOR: case REQ_LAYER: case REQ_LSTYLE: case REQ_FSTYLE: {
        int32_t v = (int32_t)std::strtol(answer.c_str(), nullptr, 10);
        std::memcpy(req->dest, &v, 4);
        break;
      }
      case REQ_REAL: case REQ_HOSTVAL: {
        float v = std::strtof(answer.c_str(), nullptr);
        std::memcpy(req->dest, &v, 4);
        break;
      }
      case REQ_STRING:
        std::memcpy(req->dest, answer.c_str(), answer.size() + 1);
        break;
      default:
        break;
    }
  }
  return req->next(abort, 0, 0);
}

int32_t Host::cmdEnd() {
  calls.push_back({"CmdEnd", {}});
  cmdEnds_++;
  return 0;
}

std::string Host::form(const FormDesc* desc) const {
  std::string out;
  const char* t = desc->templ;
  const auto* items = reinterpret_cast<const uint8_t*>(desc) + 4;
  for (size_t i = 0; t[i]; i++) {
    if (t[i] == '!' && t[i + 1] >= '0' && t[i + 1] <= '9' && t[i + 2] >= '0' && t[i + 2] <= '9') {
      int n = (t[i + 1] - '0') * 10 + (t[i + 2] - '0');
      const uint8_t* item = items + (n - 1) * 8;
      const void* value;
      std::memcpy(&value, item, 4);
      float f;
      std::memcpy(&f, value, 4);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", f);
      out += buf;
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

int32_t Host::formSt(const FormDesc* desc, char* out) {
  calls.push_back({"FormSt", {(uint32_t)(uintptr_t)desc, (uint32_t)(uintptr_t)out}});
  std::string text = form(desc);
  if (out == FORMST_TO_HOST) {
    transcript.push_back(text);
  } else {
    std::memcpy(out, text.c_str(), text.size() + 1);
  }
  return 1;
}

}  // namespace xphost
