// Sessions with the real plug-in: requests answered by script lines.
#include <gtest/gtest.h>

#include "tests/support.h"

using support::Has;

TEST(HostSession, AnswersRequestsInOrderAndTracesThem) {
  xphost::Host host;
  ASSERT_TRUE(support::LoadPlugin(host));
  ASSERT_TRUE(support::LoadDrawing(host, support::kSmallDrawing));
  host.clearTrace();
  std::string err;
  ASSERT_TRUE(host.runScript("# a comment\n\nFS2FS\n3\n4\n", &err)) << err;
  EXPECT_TRUE(Has(host.transcript(), "> FS2FS"));
  EXPECT_TRUE(Has(host.transcript(), "From Fill Style [dialog]: 3"));
  EXPECT_TRUE(Has(host.transcript(), "to Fill Style [dialog]: 4"));
  ASSERT_GE(host.trace().size(), 3u);
  EXPECT_EQ(host.trace()[0], "ReqData sub=21 flags=0x0 kind=7 \"From Fill Style [dialog]: \"");
  EXPECT_EQ(host.trace()[1], "ReqData sub=21 flags=0x0 kind=7 \"to Fill Style [dialog]: \"");
  EXPECT_EQ(host.trace().back(), "CmdEnd");
}
