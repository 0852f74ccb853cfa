/*
 * Reads a text file whole into one owned buffer and hands out its non-empty cleaned lines as views
 * into that buffer, each with its 1-based line number in the file. The views stay valid only while
 * the TextLines that holds the buffer lives. Lines are then split into item views at blanks and
 * commas. Numbers are read either as whole-text values or as leading readings. The remaining
 * helpers classify parent texts, count the expected data columns and check names.
 */
#include "input/input_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "numlib/format.h"
#include "numlib/text.h"
#include "numlib/xml.h"
#include "records/run.h"

namespace morvane {

namespace {

// The comma counts as a separator, so comma-separated and blank-separated files split the same
// way.
bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ','; }

}  // namespace

int TextLines::width() const {
  size_t w = 0;
  for (auto l : lines) w = l.size() > w ? l.size() : w;
  // The longest line plus one: lines of 3 and 7 characters give 8.
  return lines.empty() ? 0 : static_cast<int>(w) + 1;
}

std::string_view clean_view(std::string_view text) {
  size_t end = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A single '#' stays part of the text; only "##" starts a comment, so "M1 5 ##note" keeps "M1
    // 5".
    if (c == ';' || c == '\n' || (c == '#' && i + 1 < text.size() && text[i + 1] == '#')) {
      end = i;
      break;
    }
  }
  // Splitting happens at '\n' only, so stripping '\r' here also cleans the lines of CRLF files.
  while (end > 0) {
    char c = text[end - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    --end;
  }
  return text.substr(0, end);
}

bool load_clean_lines(const std::string& path, TextLines& out) {
  out.lines.clear();
  out.line_no.clear();
  out.buffer.reset();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  out.buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size) + 1);
  if (size > 0 && !in.read(out.buffer.get(), size)) return false;
  std::string_view all(out.buffer.get(), static_cast<size_t>(size));
  // A byte-order mark (written by some editors) is no part of the first line.
  size_t start = all.starts_with(kUtf8Bom) ? 3 : 0;
  // number counts every line of the file, including empty and comment-only ones that are dropped,
  // so line_no matches what an editor shows.
  for (int number = 1; start < all.size(); ++number) {
    size_t nl = all.find('\n', start);
    size_t stop = nl == std::string_view::npos ? all.size() : nl;
    std::string_view line = clean_view(all.substr(start, stop - start));
    if (!line.empty()) {
      out.lines.push_back(line);
      out.line_no.push_back(number);
    }
    // When the last line has no line feed, start becomes size + 1 and the loop ends.
    start = stop + 1;
  }
  return true;
}

void load_clean_lines_or_fail(const std::string& path, TextLines& out) {
  if (!load_clean_lines(path, out))
    fatal("\nERROR in function copyfiletobuffer()\n file %s not found\n aborting", path.c_str());
}

int split_items(std::string_view text, std::vector<std::string_view>& items) {
  items.clear();
  size_t start = 0;
  size_t len = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_sep(text[i])) {
      if (len > 0) {
        items.push_back(text.substr(start, len));
        len = 0;
      }
    } else {
      if (len == 0) start = i;
      ++len;
    }
  }
  // Trailing empty item: "a b " gives "a", "b", "" (3 items) while "a b" gives 2; empty text gives
  // one empty item.
  items.push_back(len > 0 ? text.substr(start, len) : std::string_view());
  return static_cast<int>(items.size());
}

bool parse_int(std::string_view text, int& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars rejects a leading '+', so it is skipped; a lone "+" or "+-5" still fails.
  if (b != e && *b == '+' && e - b > 1 && b[1] != '-') ++b;
  auto r = std::from_chars(b, e, value);
  // An empty text fails, and so does text with anything after the number, such as "12a".
  return b != e && r.ec == std::errc() && r.ptr == e;
}

bool parse_double(std::string_view text, double& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+' && e - b > 1 && b[1] != '-') ++b;
  auto r = std::from_chars(b, e, value);
  // isfinite rejects the "inf" and "nan" spellings that from_chars accepts.
  return b != e && r.ec == std::errc() && r.ptr == e && std::isfinite(value);
}

// The copy gives the zero terminator that atoi needs, since a view is not terminated.
int lead_int(std::string_view text) { return std::atoi(std::string(text).c_str()); }

double lead_double(std::string_view text) { return std::atof(std::string(text).c_str()); }

void append_right(std::string& out, std::string_view text, int width) {
  // A text longer than width is appended whole, with no padding.
  for (int k = static_cast<int>(text.size()); k < width; ++k) out.push_back(' ');
  out.append(text);
}

int first_items(std::string_view text, int n, std::vector<std::string_view>& items) {
  items.clear();
  size_t i = 0;
  // The loop stops after n items, so the rest of a long line is never scanned.
  while (static_cast<int>(items.size()) < n) {
    while (i < text.size() && is_sep(text[i])) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !is_sep(text[i])) ++i;
    items.push_back(text.substr(start, i - start));
  }
  return static_cast<int>(items.size());
}

int parent_designation(std::string_view t) {
  if (t == "INBRED") return kInbred;
  if (t == "SELFED") return kSelfed;
  if (t == "DBHPLD") return kDoubledHaploid;
  int v = 0;
  // The numeric form counts only when the whole text is a negative integer equal to one of the
  // three codes.
  if (!t.empty() && t[0] == '-' && parse_int(t, v) && (v == kInbred || v == kSelfed || v == kDoubledHaploid)) return v;
  return 0;
}

int data_columns(const Run& run) {
  int loci = 0;
  for (const ChromRecord& c : run.chr) loci += c.n_loci;
  // With n_nuisance 3, ncolT 2 and 10 loci: 4 + 2 + 2 + 20 = 28 items.
  return 4 + (run.par.n_nuisance > 0 ? run.par.n_nuisance - 1 : 0) + run.par.ncolT + 2 * loci;
}

void CheckName(std::string_view name, const char* what, const std::string& file, int line) {
  // A negative count is taken to mean the name is not valid UTF-8; the error message shows only a
  // bounded, repaired excerpt of the name.
  const long long chars = Utf8Chars(name);
  if (chars < 0)
    fatal("\nERROR: the %s '%s' on line %d of %s is not UTF-8 text (it holds bytes of another encoding, such as"
          " Latin-1)\n save the file as UTF-8, or write the name with plain letters\nNow exiting Morvane",
          what, xml::ValidUtf8(name.substr(0, 40)).c_str(), line, file.c_str());
  if (chars > kMaxNameChars)
    fatal("\nERROR: the %s '%s' on line %d of %s has %lld characters; names may have at most %lld\n shorten the"
          " name\nNow exiting Morvane",
          what, xml::ValidUtf8(name.substr(0, 80)).c_str(), line, file.c_str(), chars, kMaxNameChars);
}

}  // namespace morvane
