/*
 * Loads the plug-in, checks that it registers nineteen commands, and that unloading withdraws the
 * record.
 */
#include <gtest/gtest.h>

#include <string>

#include "xphost/runtime/host.h"

TEST(Frame, RegistersNineteenCommands) {
  xphost::Host host;
  std::string err;
  ASSERT_TRUE(host.load(DORNA_TEST_PLUGIN, &err)) << err;
  ASSERT_NE(host.record(), nullptr);
  EXPECT_EQ(host.commandNames().size(), 19u);
  host.unload();
  EXPECT_EQ(host.record(), nullptr);
}
