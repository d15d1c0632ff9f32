// The drawing in host memory and its JSON file.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support.h"

TEST(HostDrawing, RecordsHoldTheNamedFieldsAtTheirOffsets) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  const uint8_t* t = host.entity(3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(get1(t + ENT_ETYPE), ET_TEXT);
  EXPECT_EQ(get1(t + ENT_COLOR), 1u);
  EXPECT_EQ(get2s(t + ENT_LAYER), 257);
  EXPECT_EQ(get4f(t + ENT_LWIDTH), 0.0f);
  EXPECT_EQ(get2u(t + TXT_FONT), 2u);
  EXPECT_EQ(get4f(t + TXT_STRETCH), 1.5f);
  const uint8_t* p = host.entity(2);
  EXPECT_EQ(get2s(p + ENT_LSTYLE), 1);
  EXPECT_EQ(get2s(p + ENT_FSTYLE), 3);
  EXPECT_EQ(get4f(p + ENT_LWIDTH), 0.5f);
  EXPECT_EQ(get1(host.entity(5) + ENT_ETYPE), ET_NOTE);
  EXPECT_EQ(get1(host.entity(6) + ENT_ETYPE), ET_MPOLY);
  EXPECT_EQ(host.entity(99), nullptr);

  const uint8_t* h = host.header();
  EXPECT_EQ(get2s(h + HDR_CURCOLOR), 3);
  EXPECT_EQ(get2s(h + HDR_CURLAYER), 1);
  EXPECT_EQ(get4f(h + HDR_INCHPERUNIT), 0.5f);

  const uint8_t* b = host.layerBlock();
  EXPECT_EQ(get2s(b + LBLK_NEXTNR), 258);
  // MERGE, TEXTS, STANDARD, WALLS: 5+11, 5+11, 8+11, 5+11 bytes, then the end marker.
  const uint8_t* e = b + LBLK_ENTRIES;
  EXPECT_EQ(get4(e), 16u);
  EXPECT_EQ(get2s(e + LENT_NR), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(e + LENT_NAME), "MERGE");
  e += 16;
  EXPECT_EQ(get2s(e + LENT_NR), 257);
  EXPECT_EQ(get2s(e + LENT_AUX), -1);
  e += 16;
  EXPECT_EQ(get4(e), 19u);
  e += 19 + 16;
  EXPECT_EQ(get4(e), 0u);
  EXPECT_EQ(get4(b + LBLK_SIZE), (uint32_t)(e + 4 - b));
}

TEST(HostDrawing, SavedDrawingLoadsAgainUnchanged) {
  xphost::Host a;
  ASSERT_TRUE(support::LoadDrawing(a, support::kSmallDrawing));
  // Values that JSON has no numbers for, and one that is not short in binary.
  float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity(), tenth = 0.1f;
  std::memcpy(a.entity(3) + TXT_STRETCH, &nan, 4);
  std::memcpy(a.entity(4) + TXT_STRETCH, &inf, 4);
  std::memcpy(a.entity(1) + ENT_LWIDTH, &tenth, 4);
  std::string saved = a.saveDrawing();
  EXPECT_NE(saved.find("\"stretch\": \"nan\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"lwidth\": 0.1,"), std::string::npos) << saved;

  xphost::Host b;
  ASSERT_TRUE(support::LoadDrawing(b, saved));
  EXPECT_EQ(b.saveDrawing(), saved);
  for (int id : a.entityIds()) {
    uint32_t len = get4(a.entity(id));
    ASSERT_EQ(get4(b.entity(id)), len);
    EXPECT_EQ(std::memcmp(a.entity(id), b.entity(id), len), 0) << "entity " << id;
  }
  EXPECT_EQ(std::memcmp(a.header(), b.header(), xphost::HOST_HEADER_SIZE), 0);
  uint32_t size = get4(a.layerBlock());
  EXPECT_EQ(std::memcmp(a.layerBlock(), b.layerBlock(), size), 0);
}
