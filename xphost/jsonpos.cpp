/*
 * Turns byte offsets and JSON pointers into line numbers counted from 1. For a pointer, the pieces
 * between slashes become a list of parts, and one recursive walk from the root compares object
 * keys and array indexes with them. The walk notes the line of the deepest value reached along the
 * path, so a pointer that leads nowhere still ends at its nearest container. The walker's methods
 * share one read position, which only moves forward.
 */
#include "xphost/jsonpos.h"

#include <vector>

namespace xphost {

size_t jsonLineOf(std::string_view text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); i++)
    if (text[i] == '\n') line++;
  return line;
}

namespace {

// A forgiving walk over the text: it only has to find where values begin
// in a document the JSON parser has already accepted.
struct Walker {
  std::string_view t;
  std::vector<std::string> target;
  size_t i = 0;
  size_t bestDepth = 0, bestLine = 1;

  void ws() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) i++;
  }
  std::string str() {
    std::string s;
    i++;  // opening quote
    while (i < t.size() && t[i] != '"') {
      // Taking both bytes of an escape keeps an escaped quote from ending the string early.
      if (t[i] == '\\' && i + 1 < t.size()) {
        s += t[i + 1];
        i += 2;
      } else {
        s += t[i++];
      }
    }
    i++;
    return s;
  }
  // `matched`: how many parts of the target the path to here equals.
  void value(size_t depth, bool onPath) {
    ws();
    // The root passes at depth 0, so a line is always set. Of two matches at equal depth, as with
    // a duplicate key, the later one wins.
    if (onPath && depth >= bestDepth) {
      bestDepth = depth;
      bestLine = jsonLineOf(t, i);
    }
    if (i >= t.size()) return;
    char c = t[i];
    if (c == '{') {
      i++;
      ws();
      while (i < t.size() && t[i] != '}') {
        ws();
        std::string key = t[i] == '"' ? str() : std::string();
        ws();
        if (i < t.size() && t[i] == ':') i++;
        // Once the parts are used up nothing deeper is on the path, so children of the target
        // cannot replace its line.
        value(depth + 1, onPath && depth < target.size() && target[depth] == key);
        ws();
        if (i < t.size() && t[i] == ',') i++;
        ws();
      }
      i++;
    } else if (c == '[') {
      i++;
      ws();
      size_t k = 0;
      while (i < t.size() && t[i] != ']') {
        value(depth + 1, onPath && depth < target.size() && target[depth] == std::to_string(k));
        k++;
        ws();
        if (i < t.size() && t[i] == ',') i++;
        ws();
      }
      i++;
    } else if (c == '"') {
      str();
    } else {
      while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' &&
             t[i] != '\r' && t[i] != '\t')
        i++;
    }
  }
};

}  // namespace

size_t jsonLineOfPointer(std::string_view text, const std::string& pointer) {
  Walker w{text, {}};
  size_t p = 0;
  while (p < pointer.size() && pointer[p] == '/') {
    size_t q = pointer.find('/', p + 1);
    if (q == std::string::npos) q = pointer.size();
    w.target.push_back(pointer.substr(p + 1, q - p - 1));
    p = q;
  }
  w.value(0, true);
  return w.bestLine;
}

}  // namespace xphost
