// The model's view of a drawing in xphost, and the comparison of the two.
#pragma once

#include <string>
#include <vector>

#include "xphost/tools/check_gen.h"

#include "tests/model.h"
#include "xphost/runtime/host.h"

namespace model {

// The drawing as the host holds it, read field by field from its records.
Drawing fromHost(xphost::Host& h);
// The first difference between what the model expects and what the host
// has, or "".
std::string difference(const Drawing& want, const Drawing& got);
// The model's host: the test clock, the host's forming of reals.
Env hostEnv(int64_t utcNow, bool hasSetPickA);

// One command of a session and the lines that answer it.
struct Step {
  std::string cmd;
  std::vector<std::string> lines;
};
// The steps as session lines.
std::string script(const std::vector<Step>& steps);
// A random command with random answers, sometimes cancelled, drawn from
// what the drawing holds now.
Step randomStep(xphost::gen::Rng& rng, const Drawing& d, const xphost::gen::Facts& facts);
// A random session of 3 to 14 commands on a drawing, generated against the
// model so that every answer refers to what the drawing holds at its step.
bool randomSession(xphost::gen::Rng& rng, const std::string& dwg, const xphost::gen::Facts& facts,
                   std::vector<Step>* steps, std::string* err);

}  // namespace model
