// A small XML writer: a document is built in memory as a tree of elements,
// rendered to text and written whole through the atomic file writer, so a
// report either exists complete or not at all. Every text and attribute value
// is escaped; bytes that are not valid UTF-8 become U+FFFD, so any user text
// (file names, trait and nuisance names in Latin-1) gives a well-formed file.
//
// The reports of the run and of the post-processing share one layout:
// Report > Section (Title, optional HelpTag) > Section | Paragraph (Type).
// Paragraph types: plain, image, link, dictionary ("key , value" lines),
// linkedDictionary ("label , file" lines) and table (comma-separated rows,
// the first the head).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::xml {

// The text with every invalid UTF-8 sequence (stray continuation bytes,
// truncated or overlong sequences, surrogates, code points beyond U+10FFFF)
// replaced by U+FFFD, and characters XML 1.0 does not allow (control
// characters other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// replaced by a blank.
std::string ValidUtf8(std::string_view text);

// ValidUtf8, then &, <, >, " and ' written as entities: safe in element text
// and in attribute values.
std::string Escape(std::string_view text);

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Text content (raw, escaped when rendered). A text that ends with a line
  // feed is a multi-line block: it starts on the line after the start tag.
  std::string text;
  std::vector<Element> children;

  Element& Add(std::string child_name, std::vector<std::pair<std::string, std::string>> attrs = {},
               std::string child_text = {});
  // The attribute's value, or empty.
  const std::string& Attribute(const std::string& key) const;
};

// The declaration line and the root element with its subtree, as text.
std::string Render(const Element& root);

// Renders the document and writes it atomically to path (FatalError when the
// file cannot be written).
void WriteDocument(const std::string& path, const Element& root);

// ---------------------------------------------------------------- report layout

// A report root: <Report name="..." xml:lang="en">.
Element Report(const std::string& name);
// A section under parent, with a HelpTag when help_tag is not empty.
Element& Section(Element& parent, const std::string& title, const std::string& help_tag = {});
// A one-line paragraph: plain text, an image or a link.
void Paragraph(Element& parent, const std::string& type, const std::string& text);
// "key , value" lines (type dictionary or linkedDictionary).
void Dictionary(Element& parent, const std::vector<std::pair<std::string, std::string>>& lines,
                const std::string& type = "dictionary");
using Row = std::vector<std::string>;
// A table: the head, then the rows, each written with as many cells as the
// head (short rows padded with empty cells; longer rows keep their cells so
// that nothing is lost). Extra attributes go on the paragraph.
void Table(Element& parent, const Row& head, const std::vector<Row>& rows,
           std::vector<std::pair<std::string, std::string>> attrs = {});
// Splits a comma-separated line into cells (no quoting: the cells the system
// writes hold no commas).
Row SplitCells(const std::string& line);

}  // namespace morvane::xml
