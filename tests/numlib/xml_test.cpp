/*
 * Tests the XML report writer. ValidUtf8 turns bytes that are not well-formed UTF-8 into U+FFFD
 * and characters XML forbids into a space. Render gives the exact text built from Report, Section
 * and the paragraph builders, and WriteDocument writes it to disk. Written files are checked
 * against the schema and read back through XPath. A failed write throws FatalError and leaves no
 * file.
 */
#include "numlib/xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "numlib/error.h"
#include "../support/files.h"
#include "../support/xml_check.h"

namespace morvane {
namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::SchemaErrors;
using testsupport::XPath;

// UTF-8 bytes of U+FFFD, the replacement character that ValidUtf8 puts in for rejected bytes.
const std::string kFFFD = "\xEF\xBF\xBD";

// The replacement goes in per byte, not per sequence: a truncated two-byte start gives two, and an
// overlong, surrogate or out-of-range form gives one for each of its bytes. Tab and line feed pass
// through; other control bytes and U+FFFF become a space.
TEST(Xml, ValidUtf8ReplacesEveryInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xB1", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xB1"},  // 2, 3, 4 bytes
      {"caf\xE9", "caf" + kFFFD},                    // Latin-1 e acute
      {"\xE9t\xE9", kFFFD + "t" + kFFFD},            // Latin-1 at both ends
      {"\x80x", kFFFD + "x"},                        // stray continuation byte
      {"\xC3", kFFFD},                               // truncated at the end
      {"\xE2\x82", kFFFD + kFFFD},                   // truncated 3-byte sequence
      {"\xC0\xAF", kFFFD + kFFFD},                   // overlong '/'
      {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},       // overlong 3-byte
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},       // surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // beyond U+10FFFF
      {"a\x01" "b\tc\n", "a b\tc\n"},               // control character not allowed in XML
      {"\xEF\xBF\xBF", " "},                         // U+FFFF not allowed in XML
  };
  for (const Case& c : cases) EXPECT_EQ(xml::ValidUtf8(c.in), c.out) << c.in;
}

TEST(Xml, RendersSectionsParagraphsAndTablesPaddedToTheirHead) {
  xml::Element report = xml::Report("Morvane Output Summary");
  xml::Element& s = xml::Section(report, "General", "HELP_X");
  xml::Paragraph(s, "plain", "one line");
  xml::Dictionary(s, {{"a", "1"}, {"b", "2"}});
  // Rows shorter than the head are padded with empty cells: "TIM,excluded" gains a trailing comma
  // to fill three columns. Dictionary entries render as "key , value" lines.
  xml::Table(s, {"key", "value", "remarks"}, {{"TIM", "excluded"}, {"x", "1", "r"}});
  EXPECT_EQ(xml::Render(report),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Report name=\"Morvane Output Summary\" xml:lang=\"en\">\n"
            "<Section Title=\"General\" HelpTag=\"HELP_X\">\n"
            "<Paragraph Type=\"plain\">one line</Paragraph>\n"
            "<Paragraph Type=\"dictionary\">\na , 1\nb , 2\n</Paragraph>\n"
            "<Paragraph Type=\"table\">\nkey,value,remarks\nTIM,excluded,\nx,1,r\n</Paragraph>\n"
            "</Section>\n"
            "</Report>\n");
}

// Names and file names as users give them: the document stays valid and
// every text reads back as written (U+FFFD in place of bytes that are not
// UTF-8).
TEST(Xml, EscapedTextReadsBackAsTheOriginal) {
  MORVANE_REQUIRE_XMLLINT();
  ScratchDir dir("xml_escape");
  struct Case {
    std::string text, read_back;
  } cases[] = {
      {"a&b", "a&b"},         {"x<y", "x<y"},         {"q\"t", "q\"t"},          {"it's", "it's"},
      {"a>b]]>c", "a>b]]>c"}, {"&amp;", "&amp;"},     {"tr\xE4it", "tr" + kFFFD + "it"},
      {"a&b.dat", "a&b.dat"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"cr\rlf", "cr\rlf"}, {"tab\tlf\nend", "tab\tlf\nend"},
  };
  xml::Element report = xml::Report("Morvane Output Summary");
  for (const Case& c : cases) {
    // Each case gets its own section, so its text is checked both as the Title attribute and as
    // element content. Section k in document order holds case k.
    xml::Element& s = xml::Section(report, c.text);
    xml::Paragraph(s, "plain", c.text);
  }
  const std::string path = dir.path() + "/r.xml";
  xml::WriteDocument(path, report);
  // An empty error text means the document validated; the file is printed when it does not.
  ASSERT_EQ(SchemaErrors(path), "") << ReadFile(path);
  int k = 1;
  for (const Case& c : cases) {
    const std::string at = "/Report/Section[" + std::to_string(k++) + "]";
    EXPECT_EQ(XPath(path, at + "/@Title"), c.read_back) << c.text;
    EXPECT_EQ(XPath(path, at + "/Paragraph"), c.read_back) << c.text;
  }
}

TEST(Xml, SchemaRejectsUnknownParagraphTypes) {
  MORVANE_REQUIRE_XMLLINT();
  ScratchDir dir("xml_schema");
  xml::Element report = xml::Report("Morvane Output Summary");
  // The leading line feed puts the Type value outside the schema's allowed types, so validation
  // must fail.
  xml::Paragraph(xml::Section(report, "s"), "\nplain", "text");  // a type with a leading line feed
  const std::string path = dir.path() + "/r.xml";
  xml::WriteDocument(path, report);
  EXPECT_NE(SchemaErrors(path), "");
}

TEST(Xml, AFailedWriteLeavesNoReport) {
  ScratchDir dir("xml_fail");
  // The directory "missing" is never created, so the write cannot open the file.
  const std::string path = dir.path() + "/missing/r.xml";
  EXPECT_THROW(xml::WriteDocument(path, xml::Report("Morvane Output Summary")), FatalError);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace morvane
