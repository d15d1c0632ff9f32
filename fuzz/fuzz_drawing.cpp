// The drawing loader: any bytes either load or are refused with a message,
// and a drawing that loads saves to a document that loads again to the
// same drawing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xphost/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static xphost::Host* host = new xphost::Host();
  std::string doc(reinterpret_cast<const char*>(data), size);
  std::string err;
  if (!host->loadDrawing(doc, &err)) {
    if (err.empty()) {
      std::fprintf(stderr, "a refused drawing without a message\n");
      std::abort();
    }
    return 0;
  }
  std::string saved = host->saveDrawing();
  if (!host->loadDrawing(saved, &err)) {
    std::fprintf(stderr, "a saved drawing does not load again: %s\n%s\n", err.c_str(), saved.c_str());
    std::abort();
  }
  if (host->saveDrawing() != saved) {
    std::fprintf(stderr, "a saved drawing loads to another drawing:\n%s\n%s\n", saved.c_str(),
                 host->saveDrawing().c_str());
    std::abort();
  }
  return 0;
}
