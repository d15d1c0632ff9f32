// The JSON text of a drawing file, token by token: the grammar's checks
// and messages, strings, numbers, and values stepped over.
#include "xphost/json/json_lex.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fast_float/fast_float.h>

#include "xphost/base/text.h"
#include "xphost/json/json_read.h"

namespace xphost::json_lex {

namespace {

// The shortest digits of d in the way the former writer's number text
// had them: fixed notation for exponents -4 < n <= 15, "e+NN" otherwise,
// and ".0" after a whole number.
std::string oldNumberText(double d) {
  // The shortest round-trip digits come from to_chars in scientific form and are laid out again by
  // the place n of the decimal point. 1500 arrives as "1.5e+03", so digits are "15", k = 2 and n =
  // 4, which gives "1500.0". 12.5 has n = 2 and gives "12.5"; 0.00125 has n = -2 and gives
  // "0.00125"; 0.00001 has n = -4 and falls through to "1e-05".
  std::string out;
  // signbit also catches negative zero, which a test of d < 0 would miss; it comes out as "-0.0".
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) return out + "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  size_t epos = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < epos; i++)
    if (sci[i] != '.') digits += sci[i];
  int exp10 = std::atoi(sci.c_str() + epos + 1);
  int k = (int)digits.size(), n = exp10 + 1;  // value = 0.digits * 10^n
  if (k <= n && n <= 15) return out + digits + std::string((size_t)(n - k), '0') + ".0";
  if (0 < n && n <= 15) return out + digits.substr(0, (size_t)n) + "." + digits.substr((size_t)n);
  if (-4 < n && n <= 0) return out + "0." + std::string((size_t)-n, '0') + digits;
  std::string m = digits.substr(0, 1);
  if (k > 1) m += "." + digits.substr(1);
  int e = n - 1;
  char eb[16];
  std::snprintf(eb, sizeof eb, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
  return out + m + eb;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors.

std::string Lexer::tokenText(const char* s, const char* last) const {
  // `last` is the last byte to show, not one past it, and may equal e_ when the error lies at the
  // end of the text; the clamp keeps that from reading beyond it.
  const char* end = last < e_ ? last + 1 : e_;
  std::string raw;
  const size_t keep = 32;
  bool cut = (size_t)(end - s) > 40;
  if (cut) {
    // The tail is kept rather than the head, because the error is at the end of the token.
    // Stepping over continuation bytes keeps the text from starting inside a UTF-8 sequence.
    s = end - keep;
    while (s < end && ((unsigned char)*s & 0xC0) == 0x80) s++;
  }
  // A control character shows as eight ("<U+000A>"): at most 64 shown, so
  // that a run of them does not make the message long.
  size_t shown = 0;
  for (const char* q = s; q < end; q++) shown += (unsigned char)*q <= 0x1F ? 8 : 1;
  // Drops characters from the front until the shown width fits. 32 line feeds count 256, so 24 of
  // them go and 8 remain, 64 columns wide.
  while (shown > 64) {
    shown -= (unsigned char)*s <= 0x1F ? 8 : 1;
    s++;
    while (s < end && ((unsigned char)*s & 0xC0) == 0x80) s++, shown--;
    cut = true;
  }
  if (cut) raw = "...";
  for (const char* q = s; q < end; q++) {
    unsigned char c = (unsigned char)*q;
    if (c <= 0x1F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U+%.4X>", c);
      raw += buf;
    } else {
      raw += (char)c;
    }
  }
  return raw;
}

Lexer::Token Lexer::lexAt(const char* s) {
  // Looks at one token without moving the cursor; blanks must already be skipped. The result has
  // either `name` set, for a well-formed token, or `lexError`, with `name` null. `last` is the
  // token's last byte or, for a malformed one, the place where reading stopped.
  Token t;
  t.start = s;
  if (s >= e_) {
    t.name = "end of input";
    t.last = e_;
    return t;
  }
  switch (*s) {
    case '[': t.name = "'['"; t.last = s; return t;
    case ']': t.name = "']'"; t.last = s; return t;
    case '{': t.name = "'{'"; t.last = s; return t;
    case '}': t.name = "'}'"; t.last = s; return t;
    case ':': t.name = "':'"; t.last = s; return t;
    case ',': t.name = "','"; t.last = s; return t;
    default: break;
  }
  const char* msg = nullptr;
  const char* last = nullptr;
  const char* end = nullptr;
  char c = *s;
  if (c == '"') {
    // With no output string the call just checks the literal and finds its end.
    end = lexString(s, nullptr, 0, nullptr, &msg, &last);
    t.name = "string literal";
  } else if (c == '-' || isDigit(c)) {
    Scalar v;
    end = lexNumber(s, &v, &msg, &last);
    t.name = "number literal";
  } else if (c == 't' || c == 'f' || c == 'n') {
    const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    t.name = c == 't' ? "true literal" : c == 'f' ? "false literal" : "null literal";
    size_t n = std::strlen(word);
    for (size_t i = 1; i < n; i++) {
      if (s + i >= e_ || s[i] != word[i]) {
        msg = "invalid literal";
        last = s + i >= e_ ? e_ : s + i;
        // A bad literal is quoted from the last string or number noted in lastScalar_, or from the
        // start of the text if there was none, so the message shows what led up to it.
        t.start = lastScalar_ ? lastScalar_ : b_;
        break;
      }
    }
    end = msg ? nullptr : s + n;
  } else {
    msg = "invalid literal";
    last = s;
    t.start = lastScalar_ ? lastScalar_ : b_;
  }
  if (msg) {
    t.name = nullptr;
    t.lexError = msg;
    t.last = last;
  } else {
    // The lexing functions return one past the token, while `last` is inclusive.
    t.last = end - 1;
  }
  return t;
}

void Lexer::unexpected(const char* context, const char* expected) {
  // Builds the message from the token at the cursor: `[1}` gives "syntax error while parsing array
  // - unexpected '}'; expected ']'". A token that is itself malformed is reported with its own
  // message and the text read so far. Callers depend on this not returning: readString would
  // otherwise set the cursor to null, and nextMember has no value to return after it.
  ws();
  Token t = lexAt(p_);
  std::string m = std::string("syntax error while parsing ") + context + " - ";
  if (t.lexError)
    m += std::string(t.lexError) + "; last read: '" + tokenText(t.start, t.last) + "'";
  else
    m += std::string("unexpected ") + t.name;
  if (expected) m += std::string("; expected ") + expected;
  syntaxFail(t.last, m);
}

void Lexer::unexpectedValue() {
  ws();
  // The token is lexed here just to choose the hint: a malformed one gets its own message without
  // a list of what was expected. unexpected() then lexes it again.
  Token t = lexAt(p_);
  unexpected("value", t.lexError ? nullptr : "'[', '{', or a literal");
}

void Lexer::tooDeep(const char* at) {
  syntaxFail(at, "nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels; a drawing needs 6");
}

// The value's text as the former reader quoted it (compact, numbers and
// strings in its forms), at most a few dozen characters.
std::string Lexer::quote(const char* s, const char* e) const {
  // Expects a range the lexer has already accepted: a byte that starts no other kind of token is
  // taken for "null" unchecked. Blanks are dropped, which makes the text compact.
  std::string out;
  const size_t limit = 40;
  const char* q = s;
  auto sep = [&](char c) { out += c; };
  // Stops soon after the limit is passed, so quoting a huge array costs no more than quoting a
  // short one.
  while (q < e && out.size() <= limit + 8) {
    char c = *q;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      q++;
    } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
      sep(c);
      q++;
    } else if (c == '"') {
      std::string dec;
      const char *msg = nullptr, *last = nullptr;
      // The cap of 48 bytes may split a UTF-8 sequence, but quoteString cuts whatever is longer
      // than 36 bytes near byte 32, so the split end does not show.
      const char* end = lexString(q, &dec, limit + 8, nullptr, &msg, &last);
      if (!end) break;
      out += quoteString(dec);
      q = end;
    } else if (c == '-' || isDigit(c)) {
      Scalar v;
      const char *msg = nullptr, *last = nullptr;
      const char* end = lexNumber(q, &v, &msg, &last);
      if (!end) break;
      if (v.kind == Scalar::Unsigned) out += std::to_string(v.u);
      else if (v.kind == Scalar::Integer) out += std::to_string(v.i);
      else out += oldNumberText(v.d);
      q = end;
    } else {
      const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      out += word;
      q += std::strlen(word);
    }
  }
  if (out.size() > limit) {
    // out[cut] is the first byte dropped; moving back while it is a continuation byte puts the cut
    // in front of a whole sequence.
    size_t cut = 32;
    while (cut > 0 && ((unsigned char)out[cut] & 0xC0) == 0x80) cut--;
    out = out.substr(0, cut) + "...";
  }
  return out;
}

// A string in JSON quotes with the former writer's escapes; a long one is
// cut after 32 bytes, with "..." inside the quotes.
std::string Lexer::quoteString(std::string_view raw) const {
  std::string out = "\"";
  size_t shown = 0;
  for (size_t i = 0; i < raw.size(); i++) {
    // `shown` counts raw bytes, not the escapes they turn into. Strings of up to 36 bytes are
    // shown whole, so "..." does not replace just a byte or two; one of 40 letters shows 32 and
    // the dots.
    if (shown >= 32 && raw.size() > 36) {
      out += "...";
      break;
    }
    unsigned char c = (unsigned char)raw[i];
    // A sequence has up to four bytes, so one starting at byte 29 could run past the cut at 32.
    // Stopping at a lead byte from 28 on avoids that; a sequence begun at 27 still ends by byte 30
    // and passes whole.
    if (shown >= 28 && raw.size() > 36 && (c & 0xC0) == 0xC0) {  // no sequence cut at the end
      out += "...";
      break;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += (char)c;
        }
    }
    shown++;
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------
// Lexing.

const char* Lexer::lexString(const char* s, std::string* out, size_t cap, size_t* total, const char** errMsg,
                              const char** errLast) const {
  // Indexed by the character code, for the message about unescaped control characters.
  static const char* const names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                        "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                        "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                        "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  // `s` is at the opening quote; the result is one past the closing quote, or null with errMsg and
  // errLast set. `length` counts the decoded bytes, including those beyond `cap` that `out` does
  // not keep, so `total` gives the full size even when the text is cut.
  size_t length = 0;
  auto put = [&](const char* from, size_t n) {
    if (out && out->size() < cap) out->append(from, std::min(n, cap - out->size()));
    length += n;
  };
  auto error = [&](const char* msg, const char* last) -> const char* {
    *errMsg = msg;
    *errLast = last < e_ ? last : e_;
    return nullptr;
  };
  const char* q = s + 1;
  for (;;) {
    // Plain ASCII is gathered as a run and copied in one step; the quote, a backslash, control
    // characters and bytes from 0x80 on end the run and are handled one at a time below.
    const char* run = q;
    while (q < e_) {
      unsigned char c = (unsigned char)*q;
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      q++;
    }
    if (q > run) put(run, (size_t)(q - run));
    if (q >= e_) return error("invalid string: missing closing quote", e_);
    unsigned char c = (unsigned char)*q;
    if (c == '"') {
      if (total) *total = length;
      return q + 1;
    }
    if (c < 0x20) {
      static thread_local std::string msg;
      char buf[160];
      const char* alt = c == 8 ? " or \\b" : c == 9 ? " or \\t" : c == 10 ? " or \\n" : c == 12 ? " or \\f" : c == 13 ? " or \\r" : "";
      std::snprintf(buf, sizeof buf, "invalid string: control character U+%04X (%s) must be escaped to \\u%04X%s", c,
                    names[c], c, alt);
      msg = buf;
      return error(msg.c_str(), q);
    }
    if (c >= 0x80) {
      const char* stop = nullptr;
      // A length of 0 means the bytes are ill-formed, and `stop` then tells where the error is
      // placed.
      size_t n = utf8Length(q, e_, &stop);
      if (n == 0) return error("invalid string: ill-formed UTF-8 byte", stop);
      put(q, n);
      q += n;
      continue;
    }
    // A backslash.
    q++;
    if (q >= e_) return error("invalid string: forbidden character after backslash", e_);
    char esc = *q;
    char one = 0;
    switch (esc) {
      case '"': one = '"'; break;
      case '\\': one = '\\'; break;
      case '/': one = '/'; break;
      case 'b': one = '\b'; break;
      case 'f': one = '\f'; break;
      case 'n': one = '\n'; break;
      case 'r': one = '\r'; break;
      case 't': one = '\t'; break;
      case 'u': break;
      default: return error("invalid string: forbidden character after backslash", q);
    }
    if (esc != 'u') {
      put(&one, 1);
      q++;
      continue;
    }
    // Reads four hex digits, or returns -1 with `bad` at the first character that is not one, or
    // at the end of the text.
    auto hex4 = [&](const char* h, const char** bad) -> int {
      int v = 0;
      for (int k = 0; k < 4; k++) {
        if (h + k >= e_) {
          *bad = e_;
          return -1;
        }
        char x = h[k];
        int d = x >= '0' && x <= '9' ? x - '0' : x >= 'A' && x <= 'F' ? x - 'A' + 10 : x >= 'a' && x <= 'f' ? x - 'a' + 10 : -1;
        if (d < 0) {
          *bad = h + k;
          return -1;
        }
        v = v * 16 + d;
      }
      return v;
    };
    const char* bad = nullptr;
    int cp = hex4(q + 1, &bad);
    if (cp < 0) return error("invalid string: '\\u' must be followed by 4 hex digits", bad);
    q += 5;  // past "uXXXX"
    // Characters above U+FFFF are written as two escapes, a high surrogate and then a low one; the
    // checks go byte by byte so that an error points at the exact place where the second escape
    // goes wrong.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const char* surrogate = "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
      if (q >= e_) return error(surrogate, e_);
      if (*q != '\\') return error(surrogate, q);
      if (q + 1 >= e_) return error(surrogate, e_);
      if (q[1] != 'u') return error(surrogate, q + 1);
      int cp2 = hex4(q + 2, &bad);
      if (cp2 < 0) return error("invalid string: '\\u' must be followed by 4 hex digits", bad);
      if (cp2 < 0xDC00 || cp2 > 0xDFFF) return error(surrogate, q + 5);
      cp = (int)(((unsigned)cp << 10) + (unsigned)cp2 - 0x35FDC00u);
      q += 6;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // q is already past the four digits, so q - 1 is the last of them.
      return error("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF", q - 1);
    }
    std::string u;
    appendUtf8(u, (uint32_t)cp);
    put(u.data(), u.size());
  }
}

void Lexer::readString(std::string* out, size_t cap, size_t* total) {
  // The cursor moves only on success. On failure it is still at the opening quote, where
  // unexpected() lexes the string again to report it.
  const char *msg = nullptr, *last = nullptr;
  const char* end = lexString(p_, out, cap, total, &msg, &last);
  if (!end) unexpected("value", nullptr);
  p_ = end;
}

// The JSON grammar of a number; the value as the former reader kept it:
// a whole number without fraction or exponent that fits 64 bits as an
// integer, any other as a double.
const char* Lexer::lexNumber(const char* s, Scalar* v, const char** errMsg, const char** errLast) const {
  // `s` must be at '-' or a digit, as the first byte is read without a check. The result is one
  // past the number; what follows it is left to the caller.
  const char* q = s;
  auto error = [&](const char* msg, const char* at) -> const char* {
    *errMsg = msg;
    *errLast = at < e_ ? at : e_;
    return nullptr;
  };
  bool neg = false, isFloat = false;
  if (*q == '-') {
    neg = true;
    q++;
    if (q >= e_ || !isDigit(*q)) return error("invalid number; expected digit after '-'", q);
  }
  const char* digits = q;
  // A leading zero stands alone: "012" ends after the 0, and the caller then meets the 1 where a
  // separator is due.
  if (*q == '0') q++;
  else
    while (q < e_ && isDigit(*q)) q++;
  const char* intEnd = q;
  if (q < e_ && *q == '.') {
    isFloat = true;
    q++;
    if (q >= e_ || !isDigit(*q)) return error("invalid number; expected digit after '.'", q);
    while (q < e_ && isDigit(*q)) q++;
  }
  if (q < e_ && (*q == 'e' || *q == 'E')) {
    isFloat = true;
    q++;
    if (q < e_ && (*q == '+' || *q == '-')) {
      q++;
      if (q >= e_ || !isDigit(*q)) return error("invalid number; expected digit after exponent sign", q);
    } else if (q >= e_ || !isDigit(*q)) {
      return error("invalid number; expected '+', '-', or digit after exponent", q);
    }
    while (q < e_ && isDigit(*q)) q++;
  }
  v->s = s;
  v->e = q;
  // Nine digits give at most 999999999, which fits 32 bits.
  if (!isFloat && intEnd - digits <= 9) {
    // 32-bit arithmetic, which a 32-bit processor does in one step.
    uint32_t m = 0;
    for (const char* d = digits; d < intEnd; d++) m = m * 10 + (uint32_t)(*d - '0');
    if (!neg) {
      v->kind = Scalar::Unsigned;
      v->u = m;
      v->d = (double)m;
      return q;
    }
    v->kind = Scalar::Integer;
    v->i = -(int64_t)m;
    v->d = m == 0 ? -0.0 : (double)v->i;  // "-0" as a real is negative zero
    return q;
  }
  // Nineteen digits give at most 9999999999999999999, still below 2^64, so this loop needs no
  // overflow check.
  if (!isFloat && intEnd - digits <= 19) {
    uint64_t m = 0;
    for (const char* d = digits; d < intEnd; d++) m = m * 10 + (uint64_t)(*d - '0');
    if (!neg) {
      v->kind = Scalar::Unsigned;
      v->u = m;
      v->d = (double)m;
      return q;
    }
    // A negative number below -2^63 fits no integer kind and goes on to become a double.
    if (m <= (uint64_t)1 << 63) {
      v->kind = Scalar::Integer;
      // 2^63 itself has no positive int64_t, so the lowest value cannot be made by negation and is
      // named directly.
      v->i = m == (uint64_t)1 << 63 ? std::numeric_limits<int64_t>::min() : -(int64_t)m;
      v->d = m == 0 ? -0.0 : (double)v->i;  // "-0" as a real is negative zero
      return q;
    }
  } else if (!isFloat && !neg && intEnd - digits == 20) {
    // 20 digits: up to 18446744073709551615.
    uint64_t m = 0;
    bool over = false;
    for (const char* d = digits; d < intEnd; d++) {
      uint64_t digit = (uint64_t)(*d - '0');
      // Tests before multiplying whether m * 10 + digit would pass UINT64_MAX. After an overflow m
      // merely wraps and is not used.
      if (m > (UINT64_MAX - digit) / 10) over = true;
      m = m * 10 + digit;
    }
    if (!over) {
      v->kind = Scalar::Unsigned;
      v->u = m;
      v->d = (double)m;
      return q;
    }
  }
  // Reached with a fraction, an exponent, or a whole number too large for 64 bits. A value beyond
  // the range of double becomes infinity here, and number() turns that into an error.
  v->kind = Scalar::Float;
  double d = 0;
  fast_float::from_chars(s, q, d);
  v->d = d;
  return q;
}

void Lexer::number(Scalar* v) {
  const char *msg = nullptr, *last = nullptr;
  const char* end = lexNumber(p_, v, &msg, &last);
  if (!end) unexpected("value", nullptr);
  // JSON has no infinity, so 1e999 is refused with "number overflow parsing '1e999'". The general
  // way of coordinate() passes through this check too.
  if (v->kind == Scalar::Float && !std::isfinite(v->d)) {
    std::string tok(p_, end);
    if (tok.size() > 40) tok = tok.substr(0, 32) + "...";
    syntaxFail(end - 1, "number overflow parsing '" + tok + "'");
  }
  p_ = end;
}

// A number where only its double counts: the points and the geometry.
// Most have a few digits and no exponent: a whole number below 2^53 and
// one division by an exact power of ten give the correctly rounded value
// (this file is built for SSE2 arithmetic, which rounds each operation
// once).  Every other number goes the general way.
double Lexer::coordinate() {
  // 1e22 is the largest power of ten that a double holds exactly; a longer table would bring in a
  // second rounding.
  static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* q = p_;
  const char* const e = e_;
  bool neg = q < e && *q == '-';
  if (neg) q++;
  const char* d0 = q;
  {
    // Up to nine digits in all: 32-bit arithmetic, which a 32-bit
    // processor does in one step.
    uint32_t m32 = 0;
    if (q < e && *q == '0') {
      q++;
    } else {
      while (q < e && isDigit(*q) && q - d0 < 9) m32 = m32 * 10 + (uint32_t)(*q++ - '0');
    }
    bool ok = q > d0;
    int frac = 0;
    if (ok && q < e && *q == '.') {
      const char* f0 = ++q;
      // The digits left of nine once the whole part is counted. "12.375" has two whole digits and
      // room for seven more: m32 = 12375, frac = 3, and 12375 / 1000 = 12.375.
      const int room = 9 - (int)(f0 - 1 - d0);
      while (q < e && isDigit(*q) && q - f0 < room) m32 = m32 * 10 + (uint32_t)(*q++ - '0');
      frac = (int)(q - f0);
      ok = frac > 0;
    }
    // Accepts only if the number really ends here. A further digit, an exponent or another point
    // means the quick reading is incomplete, and nothing has been moved yet.
    if (ok && (q >= e || (!isDigit(*q) && *q != 'e' && *q != 'E' && *q != '.'))) {
      p_ = q;
      double d = (double)m32;
      if (frac) d /= pow10[frac];
      // The sign is applied last, to the double, so that "-0" gives negative zero.
      return neg ? -d : d;
    }
    // Starts again from the first digit, this time with 64-bit arithmetic.
    q = d0;
  }
  uint64_t m = 0;
  if (q < e_ && *q == '0') {
    q++;
  } else {
    while (q < e_ && isDigit(*q) && q - d0 < 16) m = m * 10 + (uint64_t)(*q++ - '0');
  }
  int frac = 0;
  if (q > d0 && q < e_ && *q == '.') {
    // Checking m < 2^49 before each step keeps m * 10 + 9 below 2^53, and the 22 digits match the
    // end of pow10. Digits left over fail the test below.
    const char* f0 = ++q;
    while (q < e_ && isDigit(*q) && q - f0 < 22 && m < ((uint64_t)1 << 49)) m = m * 10 + (uint64_t)(*q++ - '0');
    frac = (int)(q - f0);
    // This also happens when the whole part is already 2^49 or more, since no decimal is then
    // taken.
    if (frac == 0) q = d0;  // not a number: let the general way say so
  }
  // Sixteen whole digits can exceed 2^53, where doubles no longer hold each integer, hence the
  // last condition.
  if (q > d0 && (q >= e_ || (!isDigit(*q) && *q != 'e' && *q != 'E' && *q != '.')) && m <= ((uint64_t)1 << 53)) {
    p_ = q;
    double d = (double)m;
    if (frac) d /= pow10[frac];
    return neg ? -d : d;
  }
  // The cursor is still at the sign or first digit, so number() reads the whole token afresh.
  Scalar v;
  number(&v);
  return v.d;
}

void Lexer::literal() {
  // The word's end is not checked for further letters: "truex" is read as true, and the x fails at
  // the caller's next check.
  Token t = lexAt(p_);
  if (t.lexError) unexpected("value", nullptr);
  p_ = t.last + 1;
}

// Reads the value at the cursor and notes its range in s and e. Numbers are converted; a string is
// just checked, and its range includes the quotes, so its content must be decoded from there.
// Anything else is stepped over, with `depth` passed on so that the nesting limit counts from the
// outermost level.
void Lexer::scalar(Scalar* v, int depth) {
  ws();
  if (p_ >= e_) unexpectedValue();
  char c = *p_;
  v->s = p_;
  if (c == '-' || isDigit(c)) {
    number(v);
  } else if (c == '"') {
    readString(nullptr);
    v->kind = Scalar::String;
  } else if (valueStart()) {
    skipValue(depth);
    v->kind = Scalar::Other;
  } else {
    unexpectedValue();
  }
  v->e = p_;
}

// Steps over any value, with a stack of its own no deeper than the limit.
void Lexer::skipValue(int depth) {
  // n is the number of containers opened here and still open, and inArray tells the kind of each;
  // `depth` counts those already open around the value. `[[1]]` takes n to 2, and the two brackets
  // after the 1 bring it back to 0, which returns.
  bool inArray[JSON_MAX_DEPTH + 1];
  int n = 0;
  for (;;) {
    ws();
    if (p_ >= e_) unexpectedValue();
    char c = *p_;
    bool done = true;
    if (c == '{' || c == '[') {
      // Checked before the container is entered, which also keeps n within inArray.
      if (depth + n + 1 > JSON_MAX_DEPTH) tooDeep(p_);
      p_++;
      ws();
      if (c == '{') {
        if (p_ < e_ && *p_ == '}') {
          p_++;
        } else {
          std::string_view k = key(&keyScratch_);
          // Keeps the keys of the outermost object with the place of their values. Here n is still
          // 0 because the object is not yet pushed; for later members, below, it is 1. The key is
          // copied because its view may point into keyScratch_, which the next key overwrites.
          if (keepMembers_ && depth == 0 && n == 0) members_.emplace_back(std::string(k), p_);
          inArray[n++] = false;
          done = false;
        }
      } else {
        if (p_ < e_ && *p_ == ']') {
          p_++;
        } else {
          inArray[n++] = true;
          done = false;
        }
      }
    } else if (c == '"') {
      // Noted before reading, for the "last read" text of a later bad literal.
      lastScalar_ = p_;
      readString(nullptr);
    } else if (c == '-' || isDigit(c)) {
      lastScalar_ = p_;
      Scalar v;
      number(&v);
    } else if (c == 't' || c == 'f' || c == 'n') {
      literal();
    } else {
      unexpectedValue();
    }
    if (!done) continue;
    // After a value: close what ends here.
    for (;;) {
      // One value may end several containers, so this loop closes them until a comma calls for
      // another value or the outermost one is done.
      if (n == 0) return;
      ws();
      if (inArray[n - 1]) {
        if (p_ < e_ && *p_ == ',') {
          p_++;
          // Goes back for a value, so the ']' in `[1,]` is refused there.
          break;
        }
        if (p_ < e_ && *p_ == ']') {
          p_++;
          n--;
          continue;
        }
        unexpected("array", "']'");
      }
      if (p_ < e_ && *p_ == ',') {
        p_++;
        ws();
        // After a comma in an object a key must follow, so `{"a":1,}` fails in key().
        std::string_view k = key(&keyScratch_);
        if (keepMembers_ && depth == 0 && n == 1) members_.emplace_back(std::string(k), p_);
        break;
      }
      if (p_ < e_ && *p_ == '}') {
        p_++;
        n--;
        continue;
      }
      unexpected("object", "'}'");
    }
  }
}

// A key and its colon; the cursor is then at the value (blanks skipped).
std::string_view Lexer::key(std::string* scratch) {
  ws();
  if (p_ >= e_ || *p_ != '"') unexpected("object key", "string literal");
  lastScalar_ = p_;
  const char* s = p_ + 1;
  const char* q = s;
  while (q < e_ && *q != '"' && *q != '\\' && (unsigned char)*q >= 0x20 && (unsigned char)*q < 0x80) q++;
  std::string_view k;
  // A key of plain ASCII is returned as a view into the text itself, without a copy. One with
  // escapes or other bytes is decoded into `scratch`, and the view then holds only until `scratch`
  // changes.
  if (q < e_ && *q == '"') {
    k = std::string_view(s, (size_t)(q - s));
    p_ = q + 1;
  } else {
    scratch->clear();
    const char *msg = nullptr, *last = nullptr;
    const char* end = lexString(p_, scratch, (size_t)-1, nullptr, &msg, &last);
    if (!end) unexpected("object key", "string literal");
    p_ = end;
    k = *scratch;
  }
  ws();
  if (p_ >= e_ || *p_ != ':') unexpected("object separator", "':'");
  p_++;
  ws();
  return k;
}

// After a member's value: true for another member, false at the close.
bool Lexer::nextMember(const char* context, char close) {
  // Consumes the comma or the closing bracket. After a comma the cursor is right behind it, with
  // blanks not yet skipped.
  ws();
  if (p_ < e_) {
    if (*p_ == ',') {
      p_++;
      return true;
    }
    if (*p_ == close) {
      p_++;
      return false;
    }
  }
  unexpected(context, close == '}' ? "'}'" : "']'");
}

bool Lexer::syntaxOnly() {
  // Walks the whole text once for its grammar, collecting the outermost members on the way. False
  // means that a check failed.
  keepMembers_ = true;
  try {
    p_ = b_;
    // A UTF-8 byte order mark, EF BB BF, is stepped over, since it is not part of the JSON
    // grammar.
    if (e_ - p_ >= 3 && (unsigned char)p_[0] == 0xEF && (unsigned char)p_[1] == 0xBB && (unsigned char)p_[2] == 0xBF)
      p_ += 3;
    else if (e_ - p_ >= 1 && (unsigned char)*p_ == 0xEF)
      return true;  // the reader has said so already
    skipValue(0);
    ws();
    // Just one value may stand in the text; only blanks may follow it.
    if (p_ < e_) unexpected("value", "end of input");
    return true;
  } catch (const Stop&) {
    // A Stop thrown at whatever nesting ends the walk here, so the functions above need no error
    // returns of their own.
    return false;
  }
}

}  // namespace xphost::json_lex
