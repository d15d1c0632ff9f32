// The JSON text of a drawing file, token by token, for the schema reader
// (json_read.cpp) built on it: a cursor over the text, the grammar's
// checks with the messages of the JSON reader the host used before, and
// the walks over an object's members and a list's items.  A fault stops
// the reader by throwing Stop, with the message and where it is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace xphost::json_lex {

struct Stop {};

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A scalar field as read: its kind, its value and where it stands.
struct Scalar {
  enum Kind : uint8_t { None, Unsigned, Integer, Float, String, Other } kind = None;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  const char* s = nullptr;  // the value's text
  const char* e = nullptr;
  bool number() const { return kind == Unsigned || kind == Integer || kind == Float; }
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : b_(text.data()), p_(text.data()), e_(text.data() + text.size()) {}

  // A check of the whole text's syntax only; false with the message.
  // The members of the top object are kept.
  bool syntaxOnly();
  void takeMembers(Lexer& from) { members_ = std::move(from.members_); }

  size_t errorAt() const { return errAt_; }
  const std::string& message() const { return msg_; }
  bool syntaxError() const { return syntax_; }
  size_t offset() const { return (size_t)(p_ - b_); }

 protected:
  // --- errors ---
  [[noreturn]] void syntaxFail(const char* last, const std::string& m) {
    errAt_ = (size_t)(last - b_);
    msg_ = "malformed JSON: " + m;
    syntax_ = true;
    throw Stop{};
  }
  [[noreturn]] void fail(const char* at, const std::string& m) {
    errAt_ = (size_t)(at - b_);
    msg_ = m;
    syntax_ = false;
    throw Stop{};
  }
  struct Token {
    const char* name = nullptr;  // for a good token
    const char* lexError = nullptr;
    const char* start = nullptr;
    const char* last = nullptr;  // the last character read (e_ at the end)
  };
  Token lexAt(const char* s);
  [[noreturn]] void unexpected(const char* context, const char* expected);
  [[noreturn]] void unexpectedValue();
  [[noreturn]] void tooDeep(const char* at);
  std::string tokenText(const char* s, const char* last) const;
  std::string quote(const char* s, const char* e) const;  // a value, shortened
  std::string quote(const Scalar& v) const { return quote(v.s, v.e); }
  std::string quoteString(std::string_view raw) const;     // a decoded string, shortened

  // --- lexing ---
  void ws() {
    while (p_ < e_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) p_++;
  }
  bool valueStart() const {
    if (p_ >= e_) return false;
    char c = *p_;
    return c == '{' || c == '[' || c == '"' || c == '-' || isDigit(c) || c == 't' || c == 'f' || c == 'n';
  }
  // A string at the cursor; the decoded text is appended to `out` (if
  // any) up to `cap` bytes; `total` gets the decoded length.
  void readString(std::string* out, size_t cap = (size_t)-1, size_t* total = nullptr);
  const char* lexString(const char* s, std::string* out, size_t cap, size_t* total, const char** errMsg,
                        const char** errLast) const;
  const char* lexNumber(const char* s, Scalar* v, const char** errMsg, const char** errLast) const;
  void number(Scalar* v);
  double coordinate();
  void literal();
  void skipValue(int depth);
  void scalar(Scalar* v, int depth);
  std::string_view key(std::string* scratch);
  bool nextMember(const char* context, char close);

  // --- walks ---
  // Steps into the object or list (`open`: '{' or '[') at the cursor:
  // true; anything else is stepped over, the cursor after it: false.
  bool enter(char open, int depth) {
    if (p_ < e_ && *p_ == open) {
      p_++;
      return true;
    }
    if (!valueStart()) unexpectedValue();
    skipValue(depth);
    return false;
  }
  // The members of the object entered, to its close: member(key) for
  // each, with the cursor at the value, which it reads.
  template <class Member>
  void eachMember(Member&& member) {
    ws();
    if (p_ < e_ && *p_ == '}') {
      p_++;
      return;
    }
    do member(key(&keyScratch_));
    while (nextMember("object", '}'));
  }
  // The items of the list entered, to its close: item(index) for each,
  // with the cursor at the item, which it reads.  An item handler that
  // returns false ends the walk there (it has put the cursor where the
  // caller goes on).
  template <class Item>
  void eachItem(Item&& item) {
    ws();
    if (p_ < e_ && *p_ == ']') {
      p_++;
      return;
    }
    size_t i = 0;
    do {
      ws();
      if constexpr (std::is_same_v<decltype(item(i)), bool>) {
        if (!item(i++)) return;
      } else {
        item(i++);
      }
    } while (nextMember("array", ']'));
  }
  // The members of the object entered, of the fields `names` only:
  // read(i) for field i, with the cursor at its value, which it reads.  A
  // field not named, or named twice, is refused with what() in front.
  // Which fields were given.
  template <size_t N, class What, class Read>
  std::array<bool, N> fields(const char* const (&names)[N], const What& what, Read&& read) {
    std::array<bool, N> seen{};
    eachMember([&](std::string_view k) {
      size_t which = N;
      for (size_t i = 0; i < N; i++)
        if (k == names[i]) which = i;
      if (which == N) fail(p_, what() + ": unknown field " + quoteString(k));
      if (seen[which]) fail(p_, what() + ": the field \"" + names[which] + "\" is given twice");
      seen[which] = true;
      read(which);
    });
    return seen;
  }

  const char* b_;
  const char* p_;
  const char* e_;
  size_t errAt_ = 0;
  std::string msg_;
  bool syntax_ = false;

  // Where the last string, number or literal began: the former reader
  // quoted from there when it met a character that starts no token.
  const char* lastScalar_ = nullptr;
  std::string keyScratch_;
  bool keepMembers_ = false;
  std::vector<std::pair<std::string, const char*>> members_;
};

}  // namespace xphost::json_lex
