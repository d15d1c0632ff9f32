// `xphost check`: a validator for any plug-in that speaks the host
// protocol.  See docs/robustness.md.
#pragma once

#include <string>
#include <vector>

namespace xphost {

// Runs the validator with the arguments after "check"; the result is the
// program's exit code.
int checkMain(const std::vector<std::string>& args, const std::string& defaultPlugin);

}  // namespace xphost
