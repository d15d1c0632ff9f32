// An error with its place: the file and the line it concerns, as data,
// and the one way it is shown.
#pragma once

#include <string>

namespace xphost {

struct ErrorAt {
  std::string path;  // the file, or empty
  int line = 0;      // 1 is the first line; 0: none
  std::string message;
};

// "PATH:LINE: message"; "PATH: message" without a line; "line LINE:
// message" without a path; the message alone without either.
inline std::string errorText(const ErrorAt& e) {
  if (e.path.empty()) return e.line > 0 ? "line " + std::to_string(e.line) + ": " + e.message : e.message;
  return e.line > 0 ? e.path + ":" + std::to_string(e.line) + ": " + e.message : e.path + ": " + e.message;
}

}  // namespace xphost
