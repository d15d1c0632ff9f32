// model_sessions COUNT DIR [SEED]: writes COUNT random sessions, each a
// drawing DIR/random-N.json and a session DIR/random-N.xps, made as the
// model test makes them.  The two legs run them and must agree.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/model_host.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: model_sessions COUNT DIR [SEED]\n");
    return 2;
  }
  int count = std::atoi(argv[1]);
  std::string dir = argv[2];
  uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 7;
  for (int n = 0; n < count; n++) {
    xphost::gen::Rng rng(seed + (uint64_t)n);
    xphost::gen::Facts facts;
    std::string dwg = xphost::gen::drawing(rng, xphost::gen::Shape{}, &facts);
    std::vector<model::Step> steps;
    std::string err;
    if (!model::randomSession(rng, dwg, facts, &steps, &err)) {
      std::fprintf(stderr, "session %d: %s\n", n, err.c_str());
      return 1;
    }
    std::string base = dir + "/random-" + std::to_string(n);
    std::ofstream(base + ".json") << dwg << "\n";
    std::ofstream(base + ".xps") << "# random session " << n << ", seed " << seed + (uint64_t)n << "\n"
                                 << model::script(steps);
  }
  return 0;
}
