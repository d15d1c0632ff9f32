// The JSON drawing file, written in one pass (schema in xphost/README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xphost/model/model.h"

namespace xphost {

// The shortest text that reads back to the same finite value, the same as
// std::to_chars gives, and faster for values of a few digits.  `out` has
// room for 32 characters.
char* shortestText(double d, char* out, char* end);
char* shortestText(float f, char* out, char* end);

// `s` in quotes with JSON's escapes, written at `q` (room for
// jsonStringRoom(s.size()) characters); the end of what was written, or
// null for bytes that are not UTF-8, which JSON cannot hold.
constexpr size_t jsonStringRoom(size_t n) { return n * 6 + 2; }  // \u00XX a byte, and the quotes
char* jsonString(char* q, std::string_view s);
// The same, appended to `out`; false (and nothing appended) for bytes that
// are not UTF-8.
bool jsonQuoted(std::string_view s, std::string* out);

// Writes a drawing file in one pass: begin() with the header and the
// layer table, entity() for each entity in drawing order, end() with the
// selection and the macro variables.  The text goes to `sink` in pieces
// of about 256 KiB.  end() is false with a message when a name or text is
// not UTF-8 (the text written is then not a drawing file).
class JsonWriter {
 public:
  explicit JsonWriter(std::function<void(std::string_view)> sink);
  void begin(const uint8_t* header, int32_t nextNr, const std::vector<LayerRow>& layers);
  void entity(int32_t id, const uint8_t* record, size_t size);
  bool end(const std::vector<int32_t>& selection, const std::map<std::string, std::string>& vars, std::string* err);

  // For entities written in parts by other writers: the entities written
  // before this writer's first (the text of those goes first), and what
  // a writer refused.
  void entitiesBefore(size_t n) { entities_ = n; }
  const std::string& refused() const { return err_; }
  void refuseAs(const std::string& message) {
    if (err_.empty()) err_ = message;
  }
  void flushNow() { flush(); }

 private:
  static constexpr size_t FLUSH_AT = 256 * 1024;
  void flush();
  // Room for n more characters at the end of the text.
  char* room(size_t n);
  void put(std::string_view s);
  void putInt(int64_t v);
  void putFloat(float f);
  bool putString(std::string_view s);
  void refuse(const std::string& what);
  std::function<void(std::string_view)> sink_;
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0, cap_ = 0;
  std::string err_;
  size_t entities_ = 0;
};

// The text of `count` entities made in parts of `partSize` on up to
// `threads` threads (the caller's among them), each thread taking the next
// part as it comes free: make(from, to, text, refused) writes entities
// [from, to) to `text` and what it refused to `refused`.  The parts go to
// put(text, refused) in order, one at a time, by the thread that made the
// part next in line, while the others make the parts after; at most two a
// thread wait to be put.  An exception thrown by either is thrown again
// here, once every thread has stopped.
void writeInParts(size_t count, size_t partSize, unsigned threads,
                  const std::function<void(size_t, size_t, std::string*, std::string*)>& make,
                  const std::function<void(const std::string&, const std::string&)>& put);

// The whole drawing, to `sink` in pieces; false with a message for a name
// or text a file cannot hold.
bool writeJsonDrawing(const Drawing& d, const std::function<void(std::string_view)>& sink, std::string* err);

// At most how many threads writeJsonDrawing uses (default 8, never more
// than the processors; 0 counts as 1).  A batch's children write with one:
// the batch already runs one per processor.
void setJsonWriterThreads(unsigned n);

}  // namespace xphost
