// A small PNG reader for the picture tests: 8-bit RGB or RGBA, not
// interlaced (what the SVG renderer writes), with its own inflate.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pngread {

// Turns the bytes of a PNG file into RGBA pixels that a test can probe one by one. decode walks
// the chunks, joins the IDAT data into one zlib stream and has Inflate expand it to rows, each led
// by a filter byte. It then undoes the filters from top to bottom, as a row may depend on the one
// above, and widens the pixels to four bytes. Failures come back as false with a message in err,
// which must not be null.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
  struct Px {
    int r = 0, g = 0, b = 0, a = 0;
  };
  // A point outside the image gives all zeros, so callers may probe past the edges.
  Px at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

namespace detail {

// Expands one zlib stream into out, which also serves as the window that back-references copy
// from. The input is held by reference and must outlive the object.
class Inflate {
 public:
  Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) : in_(in), out_(out) {}

  bool run(std::string* err) {
    if (in_.size() < 2) return fail(err, "short zlib stream");
    pos_ = 2;  // zlib header
    int last = 0;
    do {
      last = bits(1);
      int type = bits(2);
      bool ok = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : false;
      if (!ok || bad_) return fail(err, "bad deflate data");
    } while (!last);
    return true;
  }

 private:
  // A canonical code: count[n] is how many codes are n bits long, and symbol lists the symbols by
  // length, then by value.
  struct Huff {
    uint16_t count[16] = {};
    std::vector<uint16_t> symbol;
  };

  bool fail(std::string* err, const char* m) {
    *err = m;
    return false;
  }
  // Takes bits lowest first, keeping under 8 for the next call: from byte 5, bits(1) gives 1 and
  // then bits(2) gives 2. Past the end of the input it returns 0 and sets bad_, which callers test
  // later.
  int bits(int need) {
    long v = bitbuf_;
    while (bitcnt_ < need) {
      if (pos_ >= in_.size()) {
        bad_ = true;
        return 0;
      }
      v |= static_cast<long>(in_[pos_++]) << bitcnt_;
      bitcnt_ += 8;
    }
    bitbuf_ = static_cast<int>(v >> need);
    bitcnt_ -= need;
    return static_cast<int>(v & ((1L << need) - 1));
  }
  bool stored() {
    // A stored block starts on a byte boundary, so the rest of the current byte is dropped.
    bitbuf_ = bitcnt_ = 0;
    if (pos_ + 4 > in_.size()) return false;
    unsigned len = in_[pos_] | in_[pos_ + 1] << 8;
    pos_ += 4;
    if (pos_ + len > in_.size()) return false;
    out_->insert(out_->end(), in_.begin() + pos_, in_.begin() + pos_ + len);
    pos_ += len;
    return true;
  }
  // Orders the symbols by code length with a counting sort: lengths 2, 1, 2 give symbol = 1, 0, 2.
  // Length 0 means unused.
  static void build(Huff& h, const uint16_t* length, int n) {
    std::memset(h.count, 0, sizeof h.count);
    for (int s = 0; s < n; s++) h.count[length[s]]++;
    uint16_t offs[16] = {};
    for (int l = 1; l < 15; l++) offs[l + 1] = offs[l] + h.count[l];
    h.symbol.assign(n, 0);
    for (int s = 0; s < n; s++)
      if (length[s]) h.symbol[offs[length[s]]++] = s;
  }
  // Reads a bit at a time; first is the lowest code of the current length and index its place in
  // symbol. With the lengths 2, 1, 2, bits 1 1 pass length 1, then reach symbol[1 + 3 - 2], which
  // is 2.
  int decode(const Huff& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
      code |= bits(1);
      int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
      if (bad_) return -1;
    }
    bad_ = true;
    return -1;
  }
  bool codes(const Huff& lit, const Huff& dist) {
    static const uint16_t lbase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                       35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint16_t lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint16_t dbase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
                                       6145, 8193, 12289, 16385, 24577};
    static const uint16_t dext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int sym = decode(lit);
      if (sym < 0 || bad_) return false;
      if (sym < 256) {
        out_->push_back(static_cast<uint8_t>(sym));
      } else if (sym == 256) {
        return true;
      } else {
        sym -= 257;
        if (sym >= 29) return false;
        // A base plus extra bits: symbol 266 becomes index 9, so 13 plus one bit, 13 or 14.
        size_t len = lbase[sym] + bits(lext[sym]);
        int ds = decode(dist);
        if (ds < 0 || ds >= 30) return false;
        size_t d = dbase[ds] + bits(dext[ds]);
        if (d > out_->size()) return false;
        size_t from = out_->size() - d;
        // Goes byte by byte since the source may overlap what is being written: distance 1 and
        // length 5 repeat the last byte five times.
        for (size_t k = 0; k < len; k++) out_->push_back((*out_)[from + k]);
      }
    }
  }
  bool fixed() {
    uint16_t l[320];
    int s = 0;
    for (; s < 144; s++) l[s] = 8;
    for (; s < 256; s++) l[s] = 9;
    for (; s < 280; s++) l[s] = 7;
    for (; s < 288; s++) l[s] = 8;
    Huff lit, dist;
    build(lit, l, 288);
    for (s = 0; s < 30; s++) l[s] = 5;
    build(dist, l, 30);
    return codes(lit, dist);
  }
  bool dynamic() {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
    if (nlen > 286 || ndist > 30) return false;
    uint16_t l[320] = {};
    for (int i = 0; i < ncode; i++) l[order[i]] = bits(3);
    Huff lencode;
    build(lencode, l, 19);
    std::memset(l, 0, sizeof l);
    int i = 0;
    // Both tables' lengths form one run, so a repeat may cross from the literals into the
    // distances.
    while (i < nlen + ndist) {
      int sym = decode(lencode);
      if (sym < 0 || bad_) return false;
      if (sym < 16) {
        l[i++] = sym;
        continue;
      }
      int len = 0, rep = 0;
      if (sym == 16) {
        if (i == 0) return false;
        len = l[i - 1];
        rep = 3 + bits(2);
      } else if (sym == 17) {
        rep = 3 + bits(3);
      } else {
        rep = 11 + bits(7);
      }
      if (i + rep > nlen + ndist) return false;
      while (rep--) l[i++] = len;
    }
    Huff lit, dist;
    build(lit, l, nlen);
    build(dist, l + nlen, ndist);
    return codes(lit, dist);
  }

  const std::vector<uint8_t>& in_;
  std::vector<uint8_t>* out_;
  size_t pos_ = 0;
  int bitbuf_ = 0, bitcnt_ = 0;
  bool bad_ = false;
};

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

}  // namespace detail

// Decodes a PNG file's bytes; false with a message.
inline bool decode(const std::string& file, Image* img, std::string* err) {
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  size_t n = file.size(), p = 8;
  if (n < 8 || std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0) return *err = "not a PNG", false;
  std::vector<uint8_t> z;
  int depth = 0, ctype = 0, interlace = 0;
  while (p + 8 <= n) {
    uint32_t len = detail::be32(b + p);
    std::string type(reinterpret_cast<const char*>(b + p + 4), 4);
    // 12 is the chunk's length, type and checksum fields, 4 bytes each.
    if (p + 12 + len > n) return *err = "truncated PNG", false;
    const uint8_t* d = b + p + 8;
    if (type == "IHDR") {
      img->width = static_cast<int>(detail::be32(d));
      img->height = static_cast<int>(detail::be32(d + 4));
      depth = d[8];
      ctype = d[9];
      interlace = d[12];
    } else if (type == "IDAT") {
      // The stream may be split at any byte between chunks, so it is inflated once all are joined.
      z.insert(z.end(), d, d + len);
    } else if (type == "IEND") {
      break;
    }
    p += 12 + len;
  }
  if (depth != 8 || (ctype != 2 && ctype != 6) || interlace) return *err = "unsupported PNG kind", false;
  std::vector<uint8_t> raw;
  detail::Inflate inf(z, &raw);
  if (!inf.run(err)) return false;
  int bpp = ctype == 6 ? 4 : 3;
  size_t stride = static_cast<size_t>(img->width) * bpp;
  if (raw.size() < (stride + 1) * img->height) return *err = "short image data", false;
  // The row above the first counts as zeros.
  std::vector<uint8_t> prev(stride, 0), cur(stride);
  img->rgba.assign(static_cast<size_t>(img->width) * img->height * 4, 0);
  for (int y = 0; y < img->height; y++) {
    const uint8_t* row = &raw[y * (stride + 1)];
    int filter = row[0];
    for (size_t i = 0; i < stride; i++) {
      int a = i >= static_cast<size_t>(bpp) ? cur[i - bpp] : 0, up = prev[i],
          c = i >= static_cast<size_t>(bpp) ? prev[i - bpp] : 0, x = row[1 + i];
      int v = x;
      switch (filter) {
        case 1: v = x + a; break;
        case 2: v = x + up; break;
        case 3: v = x + (a + up) / 2; break;
        // Paeth: takes the neighbour nearest to a + up - c, ties going to a, then up. For a = 10,
        // up = 20, c = 12 that is 18, so up.
        case 4: {
          int pp = a + up - c, pa = pp > a ? pp - a : a - pp, pb = pp > up ? pp - up : up - pp,
              pc = pp > c ? pp - c : c - pp;
          v = x + (pa <= pb && pa <= pc ? a : pb <= pc ? up : c);
          break;
        }
      }
      // Sums wrap at 256: 200 + 100 is stored as 44.
      cur[i] = static_cast<uint8_t>(v);
    }
    for (int x = 0; x < img->width; x++) {
      uint8_t* o = &img->rgba[(static_cast<size_t>(y) * img->width + x) * 4];
      for (int k = 0; k < 3; k++) o[k] = cur[x * bpp + k];
      o[3] = bpp == 4 ? cur[x * bpp + 3] : 255;
    }
    prev.swap(cur);
  }
  return true;
}

}  // namespace pngread
