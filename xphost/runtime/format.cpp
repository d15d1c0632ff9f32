// Forming texts: FormSt's templates and items, and the host's real texts.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "xphost/runtime/host.h"

namespace xphost {

// "!NN" with NN from 01 to 99 stands for item NN; every other character,
// "!00" included, is copied as it stands.  Items of type 9 and 15 are both
// single-precision reals in this host; decimals 0xFF is the shortest text
// that reads back to the same value, any other count fixed notation.
bool Host::form(const FormDesc* desc, std::string* out, std::string* err) {
  out->clear();
  if (!desc) {
    *err = "FormSt: no descriptor";
    return false;
  }
  const char* t = desc->templ;
  if (!t) {
    *err = "FormSt: descriptor without a template";
    return false;
  }
  const auto* items = reinterpret_cast<const uint8_t*>(desc) + 4;
  for (size_t i = 0; t[i]; i++) {
    bool digits = t[i] == '!' && t[i + 1] >= '0' && t[i + 1] <= '9' && t[i + 2] >= '0' && t[i + 2] <= '9';
    int n = digits ? (t[i + 1] - '0') * 10 + (t[i + 2] - '0') : 0;
    if (n == 0) {
      *out += t[i];
      continue;
    }
    const uint8_t* item = items + (n - 1) * 8;
    std::string which = "FormSt: item " + std::to_string(n) + " of \"" + t + "\"";
    uint32_t value = get4(item);
    uint32_t type = get1(item + 4), b5 = get1(item + 5), b6 = get1(item + 6), dec = get1(item + 7);
    if (type != FORM_REAL4 && type != FORM_HOSTVAL) {
      *err = which + ": item type " + std::to_string(type) + " is not one this host forms (9, 15)";
      return false;
    }
    if (b5 != 0 || b6 != 5) {
      *err = which + ": bytes 5 and 6 are " + std::to_string(b5) + " and " + std::to_string(b6) +
             ", not 0 and 5";
      return false;
    }
    if (value == 0) {
      *err = which + ": no value address";
      return false;
    }
    float f;
    std::memcpy(&f, reinterpret_cast<const void*>((uintptr_t)value), 4);
    *out += dec == FORM_DEC_DEFAULT ? floatText(f) : floatFixed(f, (int)dec);
    i += 2;
  }
  return true;
}

}  // namespace xphost
