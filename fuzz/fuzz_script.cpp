// The session-script parser, and every command it can reach: any text is
// run as a session on a small drawing.  Lines the host refuses are fine;
// a crash, a sanitizer report or a host error that says the plug-in broke
// the protocol is a finding.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_common.h"
#include "xphost/runtime/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static xphost::Host* host = [] {
    auto* h = new xphost::Host();
    std::string err;
    if (!h->load(DORNA_FUZZ_PLUGIN, &err)) {
      std::fprintf(stderr, "load: %s\n", err.c_str());
      std::abort();
    }
    return h;
  }();
  std::string err;
  if (!host->loadDrawing(fuzz::baseDrawing(), &err)) {
    std::fprintf(stderr, "base drawing: %s\n", err.c_str());
    std::abort();
  }
  std::string script(reinterpret_cast<const char*>(data), size);
  // The host stays: what it keeps of each run is cleared, or its calls and
  // transcript grow with every input.
  host->clearTrace();
  host->calls.clear();
  host->clearTranscript();
  if (!host->runScript(script, &err) && fuzz::protocolError(err)) {
    std::fprintf(stderr, "protocol error: %s\n", err.c_str());
    std::abort();
  }
  return 0;
}
