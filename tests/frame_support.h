// What the frame tests need of the host: the plug-in exports nothing, so
// everything they check is reached through what the host receives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/xprecords.h"
#include "xphost/runtime/host.h"

namespace frametest {

inline uint32_t Word(const void* base, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
  return v;
}
inline uint32_t Addr(const void* p) { return (uint32_t)(uintptr_t)p; }

// The names of the host entry points the plug-in called, in order.
inline std::vector<std::string> CallNames(const xphost::Host& host) {
  std::vector<std::string> names;
  for (auto& c : host.calls) names.push_back(c.name);
  return names;
}

// The first argument of every call of one entry point.
inline std::vector<uint32_t> FirstArgs(const xphost::Host& host, const std::string& name) {
  std::vector<uint32_t> args;
  for (auto& c : host.calls)
    if (c.name == name) args.push_back(c.args.empty() ? 0 : c.args[0]);
  return args;
}

// The records handed to ReqData, in order.
inline std::vector<const uint8_t*> Requests(const xphost::Host& host) {
  std::vector<const uint8_t*> reqs;
  for (uint32_t a : FirstArgs(host, "ReqData")) reqs.push_back(reinterpret_cast<const uint8_t*>(a));
  return reqs;
}

inline void ClearCalls(xphost::Host& host) { host.calls.clear(); }

}  // namespace frametest
