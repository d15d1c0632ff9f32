// The validator's command line: what it refuses before it runs anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xphost/tools/check.h"
#include "xphost/base/files.h"

namespace {

// Hands each row's arguments to checkMain with the product plug-in's path, then checks the exit
// code and what went to stderr. Rows with a bad option or value expect 2; the two whose --junit
// path cannot be written expect 1.
TEST(CheckCommandLine, RefusedBeforeAnyRun) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  // 18446744073709551616 is 2 to the 64th, one above the largest seed, so that row tests overflow
  // and not syntax.
  const std::vector<Row> rows = {
      {"seed not a number", {"--seed", "abc"}, 2, "--seed takes a whole number from 0 to 18446744073709551615, not \"abc\""},
      {"seed with trailing letters", {"--seed", "12x"}, 2, "--seed takes a whole number"},
      {"seed negative", {"--seed", "-1"}, 2, "--seed takes a whole number"},
      {"seed over 64 bits", {"--seed", "18446744073709551616"}, 2, "--seed takes a whole number"},
      {"seed without a value", {"--seed"}, 2, "--seed needs a value"},
      {"seed with an empty value", {"--seed", ""}, 2, "--seed needs a value"},
      {"timeout 0", {"--timeout", "0"}, 2, "--timeout takes a whole number from 1 to 86400, not \"0\""},
      {"timeout with a unit", {"--timeout", "5s"}, 2, "--timeout takes a whole number"},
      {"cycles not a number", {"--cycles", "many"}, 2, "--cycles takes a whole number"},
      {"junit without a value", {"--junit"}, 2, "--junit needs a value"},
      {"unknown option", {"--sed", "1"}, 2, "unknown option \"--sed\""},
      {"junit in a missing directory", {"--junit", "/nonexistent/dir/x.xml"}, 1, "/nonexistent/dir/x.xml: cannot write"},
      {"junit a directory", {"--junit", "."}, 1, ".: is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("row ") + row.name);
    testing::internal::CaptureStderr();
    int got = xphost::checkMain(row.args, DORNA_PRODUCT_PLUGIN);
    // Ends the capture before the checks, so that their failure messages can quote what the
    // command wrote.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, row.exit) << err;
    // The row's text may be just the start of the message: "12x" gives the common part, "abc" the
    // range and the quoted value too.
    EXPECT_NE(err.find(row.message), std::string::npos) << "expected \"" << row.message << "\" in: " << err;
  }
}

}  // namespace
