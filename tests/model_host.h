// The model's view of a drawing in xphost, and the comparison of the two.
#pragma once

#include <string>

#include "tests/model.h"
#include "xphost/host.h"

namespace model {

// The drawing as the host holds it, read field by field from its records.
Drawing fromHost(xphost::Host& h);
// The first difference between what the model expects and what the host
// has, or "".
std::string difference(const Drawing& want, const Drawing& got);
// The model's host: the test clock, the host's forming of reals.
Env hostEnv(int64_t utcNow, bool hasSetPickA);

}  // namespace model
