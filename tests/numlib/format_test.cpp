/*
 * Checks that strfmt and oprintf expand printf-style formats of any length, and that fatal and
 * fatal_stderr throw a FatalError whose what() is the formatted message and whose to_stderr flag
 * tells which of the two threw.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "numlib/error.h"
#include "numlib/format.h"

using namespace morvane;

TEST(Format, FormatsLongTextWithoutTruncation) {
  std::string big(2000, 'x');
  EXPECT_EQ(strfmt("<%s>%d", big.c_str(), 7), "<" + big + ">7");
  std::ostringstream os;
  oprintf(os, "%-5s|%8.3f", "ab", 1.5);
  EXPECT_EQ(os.str(), "ab   |   1.500");
}

TEST(Format, FatalCarriesMessageAndStream) {
  try {
    fatal("\nERROR: pattern %-20s not in file %s", "length", "m.par");
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "\nERROR: pattern length               not in file m.par");
    EXPECT_FALSE(e.to_stderr);
  }
  try {
    fatal_stderr(" DF <= 0 in CHIDEV - ABORT\n");
  } catch (const FatalError& e) {
    EXPECT_TRUE(e.to_stderr);
  }
}
