// The drawing loader: any bytes either load or are refused with a message,
// and a drawing that loads saves to a document that loads again to the
// same drawing.
//
// Short inputs stand for large and deep documents too: a byte 0xFF
// followed by two count bytes and a piece of text (one byte, or with 0xFE
// first, a length byte and that many bytes) stands for the piece repeated
// (count + 1) * 16 times, up to 2 MiB in all, so that "\xFF\x0F\xFF[" is
// 65,536 brackets.
// 0xFF and 0xFE never stand in UTF-8 text, so the other inputs read as
// they are.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "xphost/runtime/host.h"

namespace {

std::string expand(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; i++) {
    if (data[i] != 0xFF || i + 3 >= size) {
      out += (char)data[i];
      continue;
    }
    size_t count = (((size_t)data[i + 1] << 8 | data[i + 2]) + 1) * 16;
    std::string piece;
    i += 3;
    if (data[i] == 0xFE && i + 1 < size) {
      size_t n = data[i + 1];
      piece.assign(reinterpret_cast<const char*>(data + i + 2), std::min(n, size - i - 2));
      i += 1 + piece.size();
    } else {
      piece = std::string(1, (char)data[i]);
    }
    // At most 2 MiB in all: deep enough for any nesting, long enough for a
    // loop past 65,535 points.
    while (count-- && out.size() + piece.size() <= (2u << 20)) out += piece;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static xphost::Host* host = new xphost::Host();
  std::string doc = expand(data, size);
  std::string err;
  if (!host->loadDrawing(doc, &err)) {
    if (err.empty() || err.rfind("line ", 0) != 0 || err.size() > 400) {
      std::fprintf(stderr, "a refused drawing without a short message with its line: %.400s\n", err.c_str());
      std::abort();
    }
    return 0;
  }
  std::string saved = host->saveDrawing();
  if (!host->loadDrawing(saved, &err)) {
    std::fprintf(stderr, "a saved drawing does not load again: %s\n%.2000s\n", err.c_str(), saved.c_str());
    std::abort();
  }
  if (host->saveDrawing() != saved) {
    std::fprintf(stderr, "a saved drawing loads to another drawing:\n%.2000s\n%.2000s\n", saved.c_str(),
                 host->saveDrawing().c_str());
    std::abort();
  }
  return 0;
}
