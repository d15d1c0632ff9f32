// The drawing loader: any bytes either load or are refused with a message,
// and a drawing that loads saves to a document that loads again to the
// same drawing.
//
// Short inputs stand for large and deep documents too: a byte 0xFF
// followed by two count bytes and a piece of text (one byte, or with 0xFE
// first, a length byte and that many bytes) stands for the piece repeated
// (count + 1) * 16 times, up to 64 KiB in all, so that "\xFF\x0F\xFF[" is
// 65,536 brackets.  An input that starts with 0xFD (dropped) may expand to
// 2 MiB: a document that large takes many times as long as a small
// one, so only the inputs that ask for it are that large.
// 0xFF, 0xFE and 0xFD never stand in UTF-8 text, so the other inputs read
// as they are.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "xphost/runtime/host.h"

namespace {

std::string expand(const uint8_t* data, size_t size) {
  const bool large = size > 0 && data[0] == 0xFD;
  const size_t most = large ? 2u << 20 : 64u << 10;
  // The pieces and their counts first, then the text in one allocation:
  // under AddressSanitizer every allocation of a growing string is fresh
  // memory, so growing the text step by step costs more than loading it.
  struct Run {
    std::string_view piece;
    size_t count;
  };
  std::vector<Run> runs;
  size_t total = 0;
  for (size_t i = large ? 1 : 0; i < size; i++) {
    const char* at = reinterpret_cast<const char*>(data + i);
    if (data[i] != 0xFF || i + 3 >= size) {
      runs.push_back({std::string_view(at, 1), 1});
      total++;
      continue;
    }
    size_t count = (((size_t)data[i + 1] << 8 | data[i + 2]) + 1) * 16;
    std::string_view piece;
    i += 3;
    if (data[i] == 0xFE && i + 1 < size) {
      size_t n = std::min<size_t>(data[i + 1], size - i - 2);
      piece = std::string_view(reinterpret_cast<const char*>(data + i + 2), n);
      i += 1 + n;
    } else {
      piece = std::string_view(reinterpret_cast<const char*>(data + i), 1);
    }
    // At most 2 MiB in all: deep enough for any nesting, long enough for a
    // loop past 65,535 points (64 KiB unless asked).
    if (piece.empty()) continue;
    count = std::min(count, (most - std::min(total, most)) / piece.size());
    runs.push_back({piece, count});
    total += count * piece.size();
  }
  std::string out;
  out.reserve(total);
  for (const Run& r : runs) {
    if (r.piece.size() == 1) {
      out.append(r.count, r.piece[0]);
      continue;
    }
    // The piece, then what is there of the run doubled until it is whole.
    const size_t start = out.size(), want = r.count * r.piece.size();
    if (want) out.append(r.piece);
    while (out.size() - start < want) out.append(out, start, std::min(out.size() - start, want - (out.size() - start)));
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
