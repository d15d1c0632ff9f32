// Generated drawings and answers for `xphost check` and the conformance
// tests: every entity type, fields at the edges of their ranges, reals that
// are NaN, infinite or signed zeros, layer tables with names of odd and even
// length, numbers shared by two layers, and entities on numbers no layer
// has.  Everything follows from a seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xphost::gen {

// A small, fast generator whose sequence is the same on every platform.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint32_t next();
  // A number from lo to hi, both included.
  int64_t range(int64_t lo, int64_t hi);
  bool chance(int percent) { return range(0, 99) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[(size_t)range(0, (int64_t)v.size() - 1)]; }
};

struct Shape {
  int minEntities = 0, maxEntities = 24;
  int minLayers = 0, maxLayers = 8;
};

// What a generated drawing holds that answers refer to.
struct Facts {
  std::vector<int> ids;          // entity ids in drawing order
  std::vector<int> layerNrs;     // numbers in the layer table
  std::vector<std::string> layerNames;
  std::vector<int> colours, lstyles, fstyles;  // values entities carry
};

// A drawing as the host's JSON document.
std::string drawing(Rng& rng, const Shape& shape, Facts* facts);

// A real as a session answer or a JSON value: ordinary values, edges,
// "nan", "inf", "-inf" and "-0".
std::string realText(Rng& rng);
// The session line that answers a request of this sub-kind and flags.
std::string answer(Rng& rng, uint32_t subKind, uint32_t flags, const Facts& facts);
// A colour dialog's answer: a colour, sometimes "ESC" for none.
std::string colourAnswer(Rng& rng, const Facts& facts);

}  // namespace xphost::gen
