/*
 * Tests the text helpers: keyword lookup in parameter files, comment stripping, item splitting,
 * file sizing and loading, number parsing, and small formatting and printing helpers. File-based
 * tests use the TextFiles fixture, which makes a private temporary directory for each test and
 * writes exact bytes into it. Stream overloads receive istringstream or ostringstream objects, so
 * their console messages can be compared. Most checks are tables run in a loop, with output
 * strings pre-filled with stale values to catch a function that leaves them untouched. Fatal
 * conditions go through fatal_text, which turns a FatalError into its message.
 */
#include "numlib/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "numlib/error.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// A fresh directory per test, removed afterwards.
class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "morvane-text-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX suffix in place, so templ must be a writable buffer; if it
    // fails, the fatal assertion stops the test from running.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // Binary mode writes the bytes unchanged, so a "\r" or a missing final line feed reaches the
    // reader as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string missing() const { return (dir_ / "nope.txt").string(); }

  fs::path dir_;
};

// Returns the FatalError text, or "<no error>" when f returns normally, so a missing error shows
// as a readable mismatch.
std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST(Text, StrindexFindsFirstOccurrence) {
  struct Case {
    const char* text;
    const char* pattern;
    int expected;
  } cases[] = {
      {"abcabc", "bc", 1}, {"abc", "abc", 0}, {"abc", "abcd", -1}, {"abc", "x", -1}, {"", "a", -1}, {"abc", "", -1},
  };
  // Gives the index of the first match or -1; an empty pattern and an empty text also give -1.
  for (const Case& c : cases) EXPECT_EQ(strindex(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
}

TEST(Text, KeywordMatchRule) {
  struct Case {
    const char* line;
    const char* keyword;
    bool expected;
  } cases[] = {
      {"ess 500", "ess", true},
      {" ess 500", "ess", true},
      {"\tess\t500", "ess", true},
      {"ess\r", "ess", true},
      {"ess", "ess", true},
      {"ess ; comment", "ess", true},
      {"ess;5", "ess", true},        // ends the text before ';'
      {"xess 500", "ess", false},    // not the first word
      {"xess", "ess", false},
      {"a ess", "ess", false},       // second word
      {"namesT yield length", "length", false},  // a keyword inside a value
      {"seed 5 ess", "ess", false},
      {"thinning 10 ; ess", "ess", false},
      {"essx 5", "ess", false},
      {"ess,5", "ess", false},       // a comma is not a keyword end
      {"nmrkrC 6", "mrkrC", false},  // the reader looks up nmrkrC itself
      {"length5", "length", false},
      {"lengthUDMax 3", "length", false},
      {"length 3\n", "length", true},
      {"", "ess", false},
      {"ess 5", "", false},
  };
  // A line matches only when the keyword is its first word after optional spaces or tabs, and is
  // followed by the end, white space (including "\r" and "\n") or ';'.
  for (const Case& c : cases)
    EXPECT_EQ(keyword_in_line(c.line, c.keyword), c.expected) << '"' << c.line << "\" / " << c.keyword;
}

TEST_F(TextFiles, SearchpatternCountsMatchesAndKeepsLastRawLine) {
  std::string path = write("p.par", "ess 100 ; first\nthinning 10 ; ess\n  ess 500 ## note ; c\nessx 1\nlength 9");
  std::string out;
  // Only the first and third lines start with ess; the "; ess" comment and essx do not count.
  EXPECT_EQ(searchpattern(1000, "ess", path, out), 2);
  // out holds the last matching line raw, with leading spaces and both comments kept.
  EXPECT_EQ(out, "  ess 500 ## note ; c");
  EXPECT_EQ(searchpattern(1000, "length", path, out), 1);
  EXPECT_EQ(out, "length 9");  // last line without a line feed
  EXPECT_EQ(searchpattern(1000, "seed", path, out), -1);
}

TEST_F(TextFiles, SearchpatternReadsLinesLongerThanLineSizeWhole) {
  // The line_size argument no longer splits a line into pieces searched apart.
  std::string path = write("p.par", std::string(50, ' ') + "ess 7\n");
  std::string out;
  // Fifty leading spaces with a line_size of 10 still count as one whole matching line.
  EXPECT_EQ(searchpattern(10, "ess", path, out), 1);
  // Returns the item count of the cleaned last matching line; out is its second item.
  EXPECT_EQ(valueofsearchpattern(10, "ess", path, out), 2);
  EXPECT_EQ(out, "7");
}

TEST_F(TextFiles, ValueofsearchpatternTakesSecondWordOfLastCleanedLine) {
  struct Case {
    const char* content;
    int expected;
    const char* value;
  } cases[] = {
      {"ess 500\n", 2, "500"},
      {"ess 500\ness 600 ; later\n", 2, "600"},
      {"  ess\t700 ## remark\n", 2, "700"},
      {"ess 5,6 7\n", 2, "5,6"},
      {"ess\n", 1, ""},
      {"ess ; nothing\n", 1, ""},
      {"ess\r\n", 1, ""},
      {"xess 500\n", -1, ""},
      {"namesT yield ess\ness 40\nseed 3 ess\n", 2, "40"},
      {"thinning 10 ; ess\n", -1, ""},
      {"## ess 5\n", -1, ""},  // found, but the cleaned line is empty
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    // A "stale" start checks that out is overwritten on every result, including 1 and -1.
    std::string out = "stale";
    std::istringstream in(c.content);
    // Results are 2 when a value follows the keyword, 1 for the keyword alone, and -1 when no line
    // matches or the cleaned last match is empty.
    EXPECT_EQ(valueofsearchpattern(in, "ess", out), c.expected) << c.content;
    EXPECT_EQ(out, c.value) << c.content;
  }
  // lengthUDMax does not match "length", so the last match is the first line.
  std::string path = write("p.par", "length 20000\nlengthUDMax 3\n");
  std::string out = "stale";
  EXPECT_EQ(valueofsearchpattern(100000, "length", path, out), 2);
  EXPECT_EQ(out, "20000");
  EXPECT_EQ(valueofsearchpattern(100000, "seed", path, out), -1);
  EXPECT_EQ(out, "");
}

TEST_F(TextFiles, MissingFileStopsTheSearchAndLoaders) {
  std::string p = missing();
  std::string out;
  std::vector<std::string> rows;
  std::string tail = "\n file " + p + " not found\n aborting";
  EXPECT_EQ(fatal_text([&] { searchpattern(100, "ess", p, out); }), "\nERROR in function searchpattern()" + tail);
  EXPECT_EQ(fatal_text([&] { valueofsearchpattern(100, "ess", p, out); }),
            "\nERROR in function searchpattern()" + tail);
  EXPECT_EQ(fatal_text([&] { filerows(100, p); }), "\nERROR in function filerows()" + tail);
  EXPECT_EQ(fatal_text([&] { filewidth(100, p); }), "\nERROR in function filewidth()" + tail);
  EXPECT_EQ(fatal_text([&] { copyfiletobuffer(100, p, rows, 10, 10); }),
            "\nERROR in function copyfiletobuffer()" + tail);
  // This loader's message adds a '!' after "not found", unlike the others.
  EXPECT_EQ(fatal_text([&] { filemaxlengthline(p); }),
            "\nERROR in function filemaxlengthline()\n file " + p + " not found!\n aborting");

  // The three sizing functions report and return -1 instead.
  std::ostringstream con;
  // The three underscore-named sizing functions write to con and return -1 instead of throwing.
  EXPECT_EQ(file_maxlengthline(p, con), -1);
  EXPECT_EQ(file_maxitemsline(p, con), -1);
  EXPECT_EQ(file_maxlengthitem(p, con), -1);
  std::string msg = "\nFile '" + p + "' not available";
  EXPECT_EQ(con.str(), msg + msg + msg);
}

TEST(Text, Cleanstring) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"x 1 ## note ; more", "x 1"},
      {"x 1 ; c ## d", "x 1"},
      {"ess 5\t \r\n", "ess 5"},
      {"a\nb", "a"},
      {"a #b", "a #b"},  // a single '#' is no comment
      {"; only comment", ""},
      {"", ""},
      {"  lead", "  lead"},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(cleanstring(c.text, out), static_cast<int>(std::string(c.expected).size())) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(Text, LinetostringsSplitsAtWhiteSpaceAndCommas) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    int max_items;
    int expected;
    V items;
  } cases[] = {
      {"a,,b  c", 10, 3, {"a", "b", "c"}},
      {"a b,", 10, 3, {"a", "b", ""}},
      {",a", 10, 1, {"a"}},
      {"\t x\v1\f2\r", 10, 4, {"x", "1", "2", ""}},
      {"", 10, 1, {""}},
      {"a b", 2, 2, {"a", "b"}},
      {"a b ", 2, -1, {"a", "b"}},  // the trailing separator would open item 3
      {"a b c", 2, -1, {"a", "b"}},
  };
  for (const Case& c : cases) {
    V items = {"old", "old", "old", "old", "old", "old"};
    EXPECT_EQ(linetostrings(c.text, items, c.max_items, 80), c.expected) << c.text;
    EXPECT_EQ(items, c.items) << c.text;
  }
  V items;
  EXPECT_EQ(CSStringtostrings("p,q", items, 5, 80), 2);
  EXPECT_EQ(items, (V{"p", "q"}));
}

TEST(Text, LinetostringsItemSizeLimit) {
  std::vector<std::string> items;
  std::string ok(79, 'x');
  EXPECT_EQ(linetostrings("k " + ok, items, 10, 80), 2);
  EXPECT_EQ(items[1], ok);
  EXPECT_EQ(linetostrings("k " + ok + "x y", items, 10, 80), -2);
  EXPECT_EQ(items, std::vector<std::string>{"k"});
}

TEST(Text, SplitbufTypesAndComments) {
  using V = std::vector<std::string>;
  struct Case {
    const char* line;
    int expected;
    V items;
    std::vector<int> types;
  } cases[] = {
      {"12 3.5,abc\tx1 .\n", 5, {"12", "3.5", "abc", "x1", "."}, {0, 1, 2, 2, 1}},
      {"1.5e3 -2", 2, {"1.5e3", "-2"}, {2, 0}},
      {"a b # tail c", 2, {"a", "b"}, {2, 2}},
      {"a b%c ;d", 2, {"a", "b%c"}, {2, 2}},  // only an item start stops
      {"  ,x", 1, {"x"}, {2}},
      {"# comment", 0, {}, {}},
      {"%x", 0, {}, {}},
      {";x", 0, {}, {}},
      {"\n", 0, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> types = {9};
    V items = {"old"};
    EXPECT_EQ(splitbuf(c.line, types, items, 10, 20), c.expected) << c.line;
    EXPECT_EQ(items, c.items) << c.line;
    EXPECT_EQ(types, c.types) << c.line;
  }
  std::vector<int> types;
  V items;
  std::ostringstream con;
  EXPECT_EQ(splitbuf("a b c", types, items, 2, 20, con), -1);
  EXPECT_EQ(splitbuf("abcd", types, items, 2, 4, con), -1);
  EXPECT_EQ(splitbuf("abc", types, items, 2, 4, con), 1);
  EXPECT_EQ(con.str(),
            "Failure 'splitbuf':too many items, increase Nr\nFailure 'splitbuf':too long item, increase Nc\n");
}

TEST_F(TextFiles, FileSizingAndLoading) {
  // Line lengths 11, 0, 13 (comment only), 23, 6 (no final line feed).
  std::string path = write("d.dat",
                           "a1 b22,c333\n"
                           "\n"
                           "; just a note\n"
                           "xx  yyyyyyy ## tail \t  \n"
                           "zz;q,r");
  std::ostringstream con;
  // Reports the longest raw line plus one: the fourth line has 23 characters, so the result is 24.
  EXPECT_EQ(file_maxlengthline(path, con), 24);
  EXPECT_EQ(file_maxitemsline(path, con), 4);  // xx, yyyyyyy, ##, tail: sizing ignores comments
  EXPECT_EQ(file_maxlengthitem(path, con), 7);
  EXPECT_EQ(filemaxlengthline(path), 24);
  // Only lines that are non-empty after cleaning count, so the blank line and the comment-only
  // line are skipped.
  EXPECT_EQ(filerows(100, path), 3);
  EXPECT_EQ(filewidth(100, path), 12);  // "a1 b22,c333" is the longest cleaned line
  std::vector<std::string> rows(7, "old");
  // The width argument must exceed the longest cleaned line, and the row argument must cover the
  // kept rows. The result is the total of the cleaned lengths, and rows is resized to the kept
  // rows.
  EXPECT_EQ(copyfiletobuffer(100, path, rows, 12, 3), 11 + 11 + 2);
  EXPECT_EQ(rows, (std::vector<std::string>{"a1 b22,c333", "xx  yyyyyyy", "zz"}));
  EXPECT_EQ(con.str(), "");

  EXPECT_EQ(fatal_text([&] { copyfiletobuffer(100, path, rows, 12, 2); }), "Error copyfiletobuffer() rows > 2\n");
  EXPECT_EQ(fatal_text([&] { copyfiletobuffer(100, path, rows, 11, 3); }),
            "Error copyfiletobuffer() length > 11\n");

  std::string empty = write("e.dat", "");
  EXPECT_EQ(filewidth(100, empty), 0);
  EXPECT_EQ(filerows(100, empty), 0);
  EXPECT_EQ(file_maxlengthline(empty, con), 0);
  // An empty file gives 0 from file_maxlengthline but 1 here.
  EXPECT_EQ(filemaxlengthline(empty), 1);
  // A comment-only line still counts for width: 0 cleaned characters plus one.
  EXPECT_EQ(filewidth(100, write("c.dat", "; only\n")), 1);
}

TEST_F(TextFiles, LongLinesAreCountedOnce) {
  // A line far longer than line_size is one row of its full width.
  std::string items;
  for (int i = 0; i < 20000; ++i) items += " 1.25";
  std::string path = write("wide.dat", "id" + items + "\nid2 3\n");
  EXPECT_EQ(filerows(64, path), 2);
  // 20000 items of five characters plus "id" give 100002 characters; one more makes the width
  // 100003.
  EXPECT_EQ(filewidth(64, path), static_cast<int>(items.size()) + 3);
  EXPECT_EQ(file_maxitemsline(path), 20001);
  std::vector<std::string> row;
  EXPECT_EQ(linetostrings("id" + items, row, 50000, 80), 20001);
}

TEST_F(TextFiles, FileMaxlengthlineStopsOnOverlongLine) {
  // MAXLENGTHLINE - 2 characters plus a line feed is the longest accepted line; it is reported as
  // MAXLENGTHLINE - 1, and one more character raises the error.
  std::string ok = write("ok.dat", std::string(MAXLENGTHLINE - 2, 'a') + "\n");
  EXPECT_EQ(file_maxlengthline(ok), MAXLENGTHLINE - 1);
  std::string bad = write("bad.dat", std::string(MAXLENGTHLINE - 1, 'a') + "\n");
  EXPECT_EQ(fatal_text([&] { file_maxlengthline(bad); }),
            "\nERROR\ntoo many characters on one line in file " + bad +
                ": \nIncrease MAXLENGTHLINE (current value 1000000");
}

TEST(Text, CharcountStopsAtLineFeed) {
  std::istringstream in("abc\n\nxy");
  // Each call consumes the characters up to and including the next line feed and counts them
  // without the line feed; the last line without a line feed counts to end of input.
  EXPECT_EQ(charcount(in), 3);
  EXPECT_EQ(charcount(in), 0);
  EXPECT_EQ(charcount(in), 2);
  std::FILE* fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  std::fputs("hello\nw", fp);
  std::rewind(fp);
  EXPECT_EQ(charcount(fp), 5);
  EXPECT_EQ(charcount(fp), 1);
  std::fclose(fp);
}

TEST(Text, SmallStringHelpers) {
  std::string out;
  // Returns the number of characters it changed: 'A' and 'C' give 2.
  EXPECT_EQ(lowercasestring(out, "AbC-9z"), 2);
  EXPECT_EQ(out, "abc-9z");
  EXPECT_EQ(lowercasestring(out, ""), 0);
  EXPECT_EQ(out, "");

  struct RevCase {
    std::string in, out;
  } revs[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abcde", "edcba"}};
  for (RevCase r : revs) {
    reverse(r.in);
    EXPECT_EQ(r.in, r.out);
  }

  struct ItoaCase {
    long long v;
    const char* s;
  } itoas[] = {{0, "0"}, {7, "7"}, {-42, "-42"}, {1234567890123LL, "1234567890123"}, {LLONG_MIN, "-9223372036854775808"}};
  for (const ItoaCase& c : itoas) {
    // LLONG_MIN has no positive long long counterpart, so it checks that the sign is handled
    // without negating the value first.
    itoa2(c.v, out);
    EXPECT_EQ(out, c.s);
  }
}

TEST(Text, SplitdoublevalueSplitsGenomeCoordinate) {
  struct Case {
    double x, step;
    int group;
    double out;
  } cases[] = {
      {203.25, 100, 2, 325.0},  {100.5, 100, 1, 50.0},     {100.0, 100, 1, 0.0}, {50.0, 100, 0, 5000.0},
      {0.0, 100, 0, -1.0},      {0.000009, 100, 0, -1.0},  {-3.0, 100, 0, -1.0},
  };
  for (const Case& c : cases) {
    double out = 0;
    // With step 100, 203.25 splits into group 2 and remainder 3.25, reported as 325, and 50.0
    // gives group 0 and 5000. Zero, tiny and negative values give group 0 and -1.
    EXPECT_EQ(splitdoublevalue(out, c.x, c.step), c.group) << c.x;
    EXPECT_DOUBLE_EQ(out, c.out) << c.x;
  }
}

TEST(Text, TimeDateStringFormat) {
  std::string s = GetTimeDateString();
  // Weekday, space-padded day, month abbreviation, four-digit year and a 24-hour time.
  EXPECT_TRUE(std::regex_match(
      s, std::regex(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat), [ 1-3]\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4}, \d\d:\d\d:\d\d)")))
      << s;
}

TEST(Text, DecorationPrinters) {
  std::ostringstream os;
  // The arguments are leading line feeds, characters, and trailing line feeds, matching the
  // expected "\n-----\n\n".
  fprintdash(os, 1, 5, 2);
  fprintstar(os, 0, 3, 1);
  fprintspace(os, 2);
  EXPECT_EQ(os.str(), "\n-----\n\n***\n  ");

  std::ostringstream cap;
  // Redirects std::cout into cap so the console printers can be checked; the old buffer is
  // restored before cap goes out of scope.
  std::streambuf* old = std::cout.rdbuf(cap.rdbuf());
  printdash(1, 79, 0);
  printstar(0, 2, 1);
  printspace(3);
  std::cout.rdbuf(old);
  EXPECT_EQ(cap.str(), "\n" + std::string(79, '-') + "**\n   ");
}

TEST_F(TextFiles, Print2FileMatrixWritesRows) {
  std::vector<std::vector<double>> m = {{1.0, -2.5, 9.9}, {1234.5678, 0.0, 7.0}};
  std::string path = (dir_ / "m.txt").string();
  Print2FileMatrix(m, 2, 2, path);  // only the requested columns
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  // Each row starts with a line feed, and each value is twelve characters wide with three
  // decimals, so 1234.5678 prints as 1234.568.
  EXPECT_EQ(got.str(), "\n       1.000      -2.500\n    1234.568       0.000");
  EXPECT_EQ(fatal_text([&] { Print2FileMatrix(m, 1, 1, (dir_ / "no/such/m.txt").string()); }),
            "\nERROR in function Print2FileMatrix()\n file " + (dir_ / "no/such/m.txt").string() +
                " cannot be created\n aborting");
}

namespace {

// Values as users type them: whole numbers in any exact form, nothing that
// only starts like a number.
TEST(Text, WholeTextNumbers) {
  struct Case {
    const char* text;
    int integer_status;
    long long integer;
    int real_status;
    double real;
  };
  const Case cases[] = {
      {"1000", 0, 1000, 0, 1000.0},   {"-5", 0, -5, 0, -5.0},        {"+7", 0, 7, 0, 7.0},
      {"1e3", 0, 1000, 0, 1000.0},    {"1.0e2", 0, 100, 0, 100.0},   {"1.5", 1, 0, 0, 1.5},
      {"1e1", 0, 10, 0, 10.0},        {"2.5e-1", 1, 0, 0, 0.25},     {"abc", 1, 0, 1, 0.0},
      {"NaN", 1, 0, 1, 0.0},          {"inf", 1, 0, 1, 0.0},         {"0x10", 1, 0, 1, 0.0},
      {"", 1, 0, 1, 0.0},             {"12abc", 1, 0, 1, 0.0},       {"1e400", 1, 0, 1, 0.0},
      {"99999999999999999999", 2, 0, 0, 1e20}, {"1e19", 2, 0, 0, 1e19}, {"-", 1, 0, 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long long i = 0;
    double r = 0.0;
    // Status 0 means an exact whole number, including exponent forms such as "1.0e2"; 1 means a
    // fraction or no complete number; 2 means the value is beyond the long long range, as with
    // 1e19.
    EXPECT_EQ(parse_integer(c.text, i), c.integer_status);
    if (c.integer_status == 0) {
      EXPECT_EQ(i, c.integer);
    }
    // A real must also use the whole text; NaN, inf, hexadecimal and overflowing values such as
    // 1e400 give status 1.
    EXPECT_EQ(parse_real(c.text, r), c.real_status);
    if (c.real_status == 0) {
      EXPECT_DOUBLE_EQ(r, c.real);
    }
  }
  // Text longer than the limit is cut to that many characters and "..." is appended; with the
  // default limit, short text is unchanged.
  EXPECT_EQ(clip_text(std::string(100, 'x'), 10), "xxxxxxxxxx...");
  EXPECT_EQ(clip_text("short"), "short");
}

}  // namespace
