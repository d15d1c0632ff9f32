// xphost: the reference host for command plug-ins.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/xprecords.h"

namespace xphost {

// One call of a host entry point, as the trace records it.
struct Call {
  std::string name;
  std::vector<uint32_t> args;
};

// One line of the transcript.
using Transcript = std::vector<std::string>;

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host whose entry points the plug-in is calling.
  static Host& current();

  // Loads the plug-in; its entry point registers it.  False with a message.
  bool load(const std::string& path, std::string* error);
  // Unloads it; its entry point withdraws the registration.
  void unload();
  bool loaded() const { return module_ != nullptr; }

  // What the plug-in registered, or null.
  XPRecord* record() const { return record_; }
  std::vector<std::string> commandNames() const;

  // Runs the information entry or a command by name.  Answers to its
  // requests come from answer(); the run's end is checked.
  bool runInfo();
  bool runCommand(const std::string& name, std::string* error);

  // Queued answers for the next requests, as a user would type them;
  // "ESC" cancels.
  std::deque<std::string> answers;

  std::vector<Call> calls;
  Transcript transcript;

  // Entry points.
  int32_t regCmd(XPRecord* rec);
  int32_t unregCmd(XPRecord* rec);
  int32_t reqData(const DataReq* req);
  int32_t cmdEnd();
  int32_t formSt(const FormDesc* desc, char* out);

  // Formats a descriptor's template with its items.
  std::string form(const FormDesc* desc) const;

 private:
  void* module_ = nullptr;
  XPRecord* record_ = nullptr;
  int cmdEnds_ = 0;
  bool running_ = false;
};

}  // namespace xphost
