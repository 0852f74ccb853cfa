/*
 * Builds XML text from an Element tree: Render adds the declaration and RenderElement walks the
 * tree depth-first, passing all text and attribute values through Escape, which first makes the
 * bytes valid UTF-8 via ValidUtf8. The report helpers below only add Section and Paragraph
 * children with fixed attribute names, packing dictionaries and tables into a paragraph's text as
 * comma-separated lines that SplitCells splits again.
 */
#include "numlib/xml.h"

#include <algorithm>

#include "numlib/outfile.h"
#include "numlib/text.h"

namespace morvane::xml {

namespace {

void RenderElement(const Element& e, std::string& out) {
  out += '<';
  out += e.name;
  for (const auto& [key, value] : e.attributes) {
    out += ' ';
    out += key;
    out += "=\"";
    // Parsers turn line feeds and tabs in attribute values into blanks:
    // character references keep them.
    for (char c : Escape(value)) {
      if (c == '\n')
        out += "&#10;";
      else if (c == '\t')
        out += "&#9;";
      else
        out += c;
    }
    out += '"';
  }
  // An element with neither children nor text is written self-closing, e.g. <Section Title="x"/>.
  if (e.children.empty() && e.text.empty()) {
    out += "/>\n";
    return;
  }
  out += '>';
  // A line feed follows the start tag when there are children or the text ends in one, so "a\nb\n"
  // renders as <P>, a line feed, a, b, </P> on their own lines, while "x" stays <P>x</P>; the text
  // always comes before all children.
  if (!e.children.empty() || (!e.text.empty() && e.text.back() == '\n')) out += '\n';
  out += Escape(e.text);
  for (const Element& c : e.children) RenderElement(c, out);
  out += "</";
  out += e.name;
  out += ">\n";
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t n = Utf8Sequence(text, i, cp);
    // Zero length means no valid sequence starts at i: one replacement character is written per
    // bad byte and the scan moves on by a single byte, so it picks up again at the next lead byte.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Example: byte 0x07 becomes a blank, 0x09 is kept, and U+FFFE becomes a blank.
    const bool allowed = cp >= 0x20 ? (cp != 0xFFFE && cp != 0xFFFF) : (cp == '\t' || cp == '\n' || cp == '\r');
    if (allowed)
      out.append(text.substr(i, n));
    else
      out += ' ';
    i += n;
  }
  return out;
}

std::string Escape(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':  // kept through parsers, which otherwise turn it into a line feed
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Element& Element::Add(std::string child_name, std::vector<std::pair<std::string, std::string>> attrs,
                      std::string child_text) {
  children.push_back(Element{std::move(child_name), std::move(attrs), std::move(child_text), {}});
  return children.back();
}

const std::string& Element::Attribute(const std::string& key) const {
  // The static empty string lets a missing key be returned by reference.
  static const std::string none;
  for (const auto& [k, v] : attributes)
    if (k == key) return v;
  return none;
}

std::string Render(const Element& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  RenderElement(root, out);
  return out;
}

void WriteDocument(const std::string& path, const Element& root) { write_file_atomic(path, Render(root)); }

Element Report(const std::string& name) { return Element{"Report", {{"name", name}, {"xml:lang", "en"}}, {}, {}}; }

Element& Section(Element& parent, const std::string& title, const std::string& help_tag) {
  std::vector<std::pair<std::string, std::string>> attrs{{"Title", title}};
  // An empty help_tag adds no attribute at all rather than an empty one.
  if (!help_tag.empty()) attrs.emplace_back("HelpTag", help_tag);
  return parent.Add("Section", std::move(attrs));
}

void Paragraph(Element& parent, const std::string& type, const std::string& text) {
  parent.Add("Paragraph", {{"Type", type}}, text);
}

void Dictionary(Element& parent, const std::vector<std::pair<std::string, std::string>>& lines,
                const std::string& type) {
  std::string text;
  for (const auto& [key, value] : lines) {
    text.append(key);
    text.append(" , ");
    text.append(value);
    text.push_back('\n');
  }
  // An empty dictionary still gets its own line, so it reads as a block.
  if (text.empty()) text.push_back('\n');
  parent.Add("Paragraph", {{"Type", type}}, std::move(text));
}

namespace {
// A cell never carries the separator: a comma in user text becomes ';'.
std::string Cell(const std::string& s) {
  std::string c = s;
  // Example: "a,b\nc" becomes "a;b c".
  for (char& ch : c)
    if (ch == ',' || ch == '\n') ch = ch == ',' ? ';' : ' ';
  return c;
}
}  // namespace

void Table(Element& parent, const Row& head, const std::vector<Row>& rows,
           std::vector<std::pair<std::string, std::string>> attrs) {
  std::string text;
  auto line = [&](const Row& r) {
    // Each line gets max(row, head) cells: a one-cell row under a three-cell head gives "x,,",
    // while a four-cell row keeps its fourth cell.
    const size_t n = std::max(r.size(), head.size());
    for (size_t k = 0; k < n; ++k) {
      if (k > 0) text += ',';
      if (k < r.size()) text += Cell(r[k]);
    }
    text += '\n';
  };
  line(head);
  for (const Row& r : rows) line(r);
  // Type goes first, ahead of any attributes the caller passed.
  attrs.insert(attrs.begin(), {"Type", "table"});
  parent.Add("Paragraph", std::move(attrs), std::move(text));
}

Row SplitCells(const std::string& line) {
  Row cells;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    // Example: "a,,b" gives "a", "" and "b"; "" gives one empty cell; a trailing comma gives a
    // trailing empty cell.
    cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return cells;
}

}  // namespace morvane::xml
