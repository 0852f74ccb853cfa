/*
 * Implements the text helpers used on user-written files and strings. Every file reader takes its
 * lines through getline_text, so a byte-order mark or a CRLF ending never reaches the parsing.
 * clean_length is the one rule for "content" (text before ';', a line feed or "##", minus trailing
 * blanks), shared by cleanstring, filerows, filewidth and copyfiletobuffer so they agree. A
 * keyword lookup runs searchpattern to find the last matching line, then cleanstring and
 * second_word to take its value. Readers built on open_or_fail stop fatally on a missing file,
 * while the file_max* functions print a message on con and return -1.
 */
#include "numlib/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string_view>

#include "numlib/format.h"

namespace morvane {

std::istream& getline_text(std::istream& in, std::string& line) {
  std::getline(in, line);
  // The mark is checked on every line, not only the first, and before the carriage return, so a
  // line "\xEF\xBB\xBF" followed by CRLF comes out empty.
  if (line.size() >= 3 && line.compare(0, 3, kUtf8Bom) == 0) line.erase(0, 3);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return in;
}


namespace {

// The cast to unsigned char keeps bytes above 0x7F out of the negative range, which std::isspace
// does not accept.
bool is_ws(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_blank_tab_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Item separators of the file-sizing functions.
bool is_sizing_sep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; }

// Binary mode leaves the carriage returns in place for getline_text to remove, so every platform
// reads the same text.
std::ifstream open_or_fail(const std::string& path, const char* function) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal("\nERROR in function %s()\n file %s not found\n aborting", function, path.c_str());
  return in;
}

// Length of the cleaned text of line (the same cut and trim as cleanstring,
// without copying).
size_t clean_length(const std::string& line) {
  size_t end = line.size();
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // A single '#' is kept as text; only "##" starts a comment. For "nrun 5 ## x" the cut falls at
    // index 7, the blank before it is trimmed, and the length is 6 ("nrun 5").
    if (c == ';' || c == '\n' || (c == '#' && i + 1 < line.size() && line[i + 1] == '#')) {
      end = i;
      break;
    }
  }
  while (end > 0) {
    char c = line[end - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    --end;
  }
  return end;
}

// Calls f(item_count, longest_item) for each line of a file split at the
// sizing separators.
template <class F>
bool scan_items(const std::string& path, F f) {
  // Returns false only when the file cannot be opened. For the line "a,,bc " f receives 2 items
  // and a longest item of 2; the line feed is already gone, so only blank, tab and ',' split in
  // practice.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (getline_text(in, line)) {
    int items = 0;
    int longest = 0;
    int len = 0;
    for (char c : line) {
      if (is_sizing_sep(c)) {
        if (len > 0) ++items;
        len = 0;
      } else {
        ++len;
        if (len > longest) longest = len;
      }
    }
    if (len > 0) ++items;
    f(items, longest);
  }
  return true;
}

void put_repeated(std::ostream& os, char c, int n) {
  for (int i = 0; i < n; ++i) os.put(c);
}

}  // namespace

int strindex(const std::string& text, const std::string& pattern) {
  if (text.empty() || pattern.empty()) return -1;
  size_t pos = text.find(pattern);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

bool keyword_in_line(const std::string& line, const std::string& keyword) {
  if (keyword.empty()) return false;
  size_t cut = line.find_first_of(";\n");
  size_t len = cut == std::string::npos ? line.size() : cut;
  // Only the first word counts: a keyword inside another setting's value
  // (namesT yield length) must not change that setting.
  size_t pos = 0;
  while (pos < len && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  // The size test stops compare from reading past the cut. With keyword "nrun", "  nrun\t5"
  // matches (the tab follows), while "nrunx 5" does not.
  if (len - pos < keyword.size() || line.compare(pos, keyword.size(), keyword) != 0) return false;
  size_t after = pos + keyword.size();
  return after == len || is_blank_tab_cr(line[after]);
}

// out is overwritten at each match, so the last matching line wins, and the stream is always read
// to its end.
int searchpattern(std::istream& in, const std::string& keyword, std::string& out) {
  int found = 0;
  std::string line;
  while (getline_text(in, line)) {
    if (keyword_in_line(line, keyword)) {
      out = line;
      ++found;
    }
  }
  return found > 0 ? found : -1;
}

// line_size is ignored; lines of any length are read whole.
int searchpattern(int /*line_size*/, const std::string& keyword, const std::string& path, std::string& out) {
  std::ifstream in = open_or_fail(path, "searchpattern");
  return searchpattern(in, keyword, out);
}

namespace {

// Reads up to two whitespace-separated words like sscanf("%s %s"): 2 or 1
// words read, -1 when the text holds none. The second word goes to value.
int second_word(const std::string& text, std::string& value) {
  // For "nrun 5 7" the value is "5" and the result 2; for "nrun" it is 1 and value is left
  // unchanged.
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && is_ws(text[i])) ++i;
  if (i == n) return -1;
  while (i < n && !is_ws(text[i])) ++i;
  while (i < n && is_ws(text[i])) ++i;
  if (i == n) return 1;
  size_t start = i;
  while (i < n && !is_ws(text[i])) ++i;
  value.assign(text, start, i - start);
  return 2;
}

// Cleaning before taking the second word matters: "nrun ;5" gives 1 (bare keyword), and "nrun 5 ;
// runs" gives "5" with result 2.
int value_of_found_line(int found, const std::string& line, std::string& out) {
  out.clear();
  if (found <= 0) return -1;
  std::string cleaned;
  cleanstring(line, cleaned);
  return second_word(cleaned, out);
}

}  // namespace

int valueofsearchpattern(std::istream& in, const std::string& keyword, std::string& out) {
  std::string line;
  int found = searchpattern(in, keyword, line);
  return value_of_found_line(found, line, out);
}

int valueofsearchpattern(int line_size, const std::string& keyword, const std::string& path, std::string& out) {
  out.clear();
  std::string line;
  int found = searchpattern(line_size, keyword, path, line);
  return value_of_found_line(found, line, out);
}

int cleanstring(const std::string& text, std::string& out) {
  size_t len = clean_length(text);
  out.assign(text, 0, len);
  return static_cast<int>(len);
}

// Items are checked when a separator completes them, so with max_items 2 "a b" returns 2 (the last
// item comes from the end of the text) but "a b c" returns -1 with items {"a","b"}. "a, b" gives
// {"a","b"}; "a " gives {"a",""}.
int linetostrings(const std::string& text, std::vector<std::string>& items, int max_items, int item_size) {
  if (max_items <= 0) {
    items.clear();
    return -1;
  }
  size_t n = 0;  // completed items
  // Reuses an existing string at index k, or appends one when k is one past the end; k never
  // exceeds items.size().
  auto slot = [&](size_t k) -> std::string& {
    if (k == items.size()) items.emplace_back();
    return items[k];
  };
  size_t start = 0;
  size_t len = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_ws(c) || c == ',') {
      if (len > 0) {
        slot(n).assign(text, start, len);
        ++n;
        len = 0;
        if (n >= static_cast<size_t>(max_items)) {
          items.resize(n);
          return -1;
        }
      }
    } else {
      if (len == 0) start = i;
      ++len;
      if (len >= static_cast<size_t>(item_size)) {
        items.resize(n);
        return -2;
      }
    }
  }
  // After a trailing separator len is 0, so this assigns the empty item the header promises.
  slot(n).assign(text, start, len);
  items.resize(n + 1);
  return static_cast<int>(n + 1);
}

int CSStringtostrings(const std::string& text, std::vector<std::string>& items, int max_items, int item_size) {
  return linetostrings(text, items, max_items, item_size);
}

// line is taken by value so removing its line feed does not touch the caller's string.
int splitbuf(std::string line, std::vector<int>& types, std::vector<std::string>& items, int max_items,
             int item_size, std::ostream& con) {
  types.clear();
  items.clear();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  auto is_comment = [](char c) { return c == '#' || c == '%' || c == ';'; };
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  if (line.empty() || is_comment(line[0])) return 0;
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && is_sep(line[i])) ++i;
    if (i == n || is_comment(line[i])) break;
    // The limit is checked before a new item is read, so max_items items are accepted and the
    // failure comes only with one more.
    if (static_cast<int>(items.size()) >= max_items) {
      oprintf(con, "Failure 'splitbuf':too many items, increase Nr\n");
      return -1;
    }
    size_t start = i;
    int type = 0;
    while (i < n && !is_sep(line[i])) {
      char c = line[i];
      // Once a letter is seen the type stays 2: "1e5" is type 2, "3.14" type 1 and "-7" type 0.
      if (std::isalpha(static_cast<unsigned char>(c))) {
        type = 2;
      } else if (c == '.' && type == 0) {
        type = 1;
      }
      ++i;
      // The length is tested after each character, so an item of item_size characters already
      // fails.
      if (static_cast<int>(i - start) >= item_size) {
        oprintf(con, "Failure 'splitbuf':too long item, increase Nc\n");
        return -1;
      }
    }
    items.emplace_back(line, start, i - start);
    types.push_back(type);
  }
  return static_cast<int>(items.size());
}

int file_maxlengthline(const std::string& path, std::ostream& con) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    oprintf(con, "\nFile '%s' not available", path.c_str());
    return -1;
  }
  size_t longest = 0;
  std::string line;
  while (getline_text(in, line)) {
    // Lengths are measured after getline_text, so a CRLF line counts without its carriage return.
    if (line.size() > static_cast<size_t>(MAXLENGTHLINE - 2))
      fatal("\nERROR\ntoo many characters on one line in file %s: \nIncrease MAXLENGTHLINE (current value %d",
            path.c_str(), MAXLENGTHLINE);
    // The line feed counts, except after a last line that has none.
    size_t len = line.size() + (in.eof() ? 0 : 1);
    if (len > longest) longest = len;
  }
  return static_cast<int>(longest);
}

int file_maxitemsline(const std::string& path, std::ostream& con) {
  int most = 0;
  if (!scan_items(path, [&](int items, int) { most = std::max(most, items); })) {
    oprintf(con, "\nFile '%s' not available", path.c_str());
    return -1;
  }
  return most;
}

int file_maxlengthitem(const std::string& path, std::ostream& con) {
  int longest = 0;
  if (!scan_items(path, [&](int, int item) { longest = std::max(longest, item); })) {
    oprintf(con, "\nFile '%s' not available", path.c_str());
    return -1;
  }
  return longest;
}

int filemaxlengthline(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fatal("\nERROR in function filemaxlengthline()\n file %s not found!\n aborting", path.c_str());
  size_t longest = 0;
  std::string line;
  // A last line without a line feed counts too, so the result always sizes a
  // buffer that holds any line of the file.
  while (getline_text(in, line)) longest = std::max(longest, line.size());
  // The + 1 leaves room for a terminating character; a file with only empty lines gives 1, an
  // empty file 1 as well.
  return static_cast<int>(longest) + 1;
}

int filerows(int /*line_size*/, const std::string& path) {
  std::ifstream in = open_or_fail(path, "filerows");
  int rows = 0;
  std::string line;
  while (getline_text(in, line))
    if (clean_length(line) > 0) ++rows;
  return rows;
}

int filewidth(int /*line_size*/, const std::string& path) {
  std::ifstream in = open_or_fail(path, "filewidth");
  size_t width = 0;
  std::string line;
  while (getline_text(in, line)) width = std::max(width, clean_length(line) + 1);
  return static_cast<int>(width);
}

int charcount(std::FILE* stream) {
  int n = 0;
  int c;
  while ((c = std::getc(stream)) != EOF && c != '\n') ++n;
  return n;
}

int charcount(std::istream& stream) {
  int n = 0;
  std::istream::int_type c;
  while ((c = stream.get()) != std::istream::traits_type::eof() && c != '\n') ++n;
  return n;
}

int copyfiletobuffer(int /*line_size*/, const std::string& path, std::vector<std::string>& rows, int row_capacity,
                     int max_rows) {
  std::ifstream in = open_or_fail(path, "copyfiletobuffer");
  size_t used = 0;
  int total = 0;
  std::string line;
  while (getline_text(in, line)) {
    size_t len = clean_length(line);
    if (len == 0) continue;
    // The row limit is checked only for a line that would be stored: a (max_rows + 1)th non-empty
    // line is fatal, and a stored row holds at most row_capacity - 1 characters.
    if (static_cast<int>(used) >= max_rows) fatal("Error copyfiletobuffer() rows > %d\n", max_rows);
    if (static_cast<int>(len) >= row_capacity) fatal("Error copyfiletobuffer() length > %d\n", row_capacity);
    if (used == rows.size()) rows.emplace_back();
    rows[used++].assign(line, 0, len);
    total += static_cast<int>(len);
  }
  // Drops strings left in rows by an earlier, longer load.
  rows.resize(used);
  return total;
}

int lowercasestring(std::string& out, const std::string& text) {
  int changed = 0;
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (lower != text[i]) ++changed;
    out[i] = lower;
  }
  return changed;
}

void reverse(std::string& text) {
  // Swaps pairs from both ends towards the middle; an empty or one-character text is left as it
  // is.
  for (size_t i = 0, j = text.size(); i + 1 < j; ++i, --j) std::swap(text[i], text[j - 1]);
}

void itoa2(long long value, std::string& out) { out = std::to_string(value); }

int splitdoublevalue(double& out, double x, double step) {
  // The first test also catches every negative x.
  if (x < 0.00001 || !std::isfinite(x) || !(step > 0.0)) {
    out = -1.0;
    return 0;
  }
  // Repeated subtraction, not fmod: keeps the exact remainders callers
  // compare against.
  int count = 0;
  while (x >= step) {
    x -= step;
    ++count;
  }
  // x = 305.5 with step 100: count 3, remainder 5.5, out 550 (group 3, 550 cM).
  out = x * step;
  return count;
}

std::string GetTimeDateString() {
  // Fixed name tables keep the day and month in English whatever the C locale is.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::string year = std::to_string(t.tm_year + 1900);
  std::string clock = strfmt("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return strfmt("%s, %2d %s %s, %s", days[t.tm_wday], t.tm_mday, months[t.tm_mon], year.c_str(), clock.c_str());
}

void fprintdash(std::ostream& os, int lines_before, int count, int lines_after) {
  // A zero or negative count writes nothing; the flush shows the line at once.
  put_repeated(os, '\n', lines_before);
  put_repeated(os, '-', count);
  put_repeated(os, '\n', lines_after);
  os.flush();
}

void fprintstar(std::ostream& os, int lines_before, int count, int lines_after) {
  put_repeated(os, '\n', lines_before);
  put_repeated(os, '*', count);
  put_repeated(os, '\n', lines_after);
  os.flush();
}

void fprintspace(std::ostream& os, int count) {
  put_repeated(os, ' ', count);
  os.flush();
}

void printdash(int lines_before, int count, int lines_after) {
  fprintdash(std::cout, lines_before, count, lines_after);
}

void printstar(int lines_before, int count, int lines_after) {
  fprintstar(std::cout, lines_before, count, lines_after);
}

void printspace(int count) { fprintspace(std::cout, count); }

// matrix must hold at least rows rows of columns values; each row starts with a line feed, so the
// output begins with one and ends without.
void Print2FileMatrix(std::ostream& os, const std::vector<std::vector<double>>& matrix, int rows, int columns) {
  for (int i = 0; i < rows; ++i) {
    os << '\n';
    for (int j = 0; j < columns; ++j) os << strfmt(" %11.3lf", matrix[i][j]);
  }
  os.flush();
}

void Print2FileMatrix(const std::vector<std::vector<double>>& matrix, int rows, int columns, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fatal("\nERROR in function Print2FileMatrix()\n file %s cannot be created\n aborting", path.c_str());
  Print2FileMatrix(out, matrix, rows, columns);
}

int parse_real(const std::string& text, double& out) {
  if (text.empty()) return 1;
  // The character check refuses what strtod alone would take, such as "inf", "nan", "0x10" and
  // leading blanks.
  for (char c : text)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return 1;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end test refuses a partly read text such as "1e" (strtod stops after "1"); the finiteness
  // test refuses an overflow such as "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return 1;
  out = v;
  return 0;
}

int parse_integer(const std::string& text, long long& out) {
  size_t digits_from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool plain = text.size() > digits_from;
  for (size_t i = digits_from; i < text.size() && plain; ++i)
    plain = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  if (plain) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return 2;
    out = v;
    return 0;
  }
  double v = 0.0;
  // The decimal path: "1e3" gives 1000 and "1.5" gives 1. A lone "-" fails here too, since strtod
  // reads nothing from it.
  if (parse_real(text, v) != 0 || v != std::floor(v)) return 1;
  // The bound stays below the long long maximum (about 9.22e18), so the cast cannot overflow;
  // "1e20" returns 2.
  if (!(std::fabs(v) < 9.2e18)) return 2;
  out = static_cast<long long>(v);
  return 0;
}

std::string clip_text(const std::string& text, size_t max_length) {
  // The clipped result is max_length + 3 characters long.
  if (text.size() <= max_length) return text;
  return text.substr(0, max_length) + "...";
}

// Length of the valid UTF-8 sequence at text[i] and its code point, or 0 when
// the bytes there do not start one.
size_t Utf8Sequence(std::string_view text, size_t i, char32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // i must be below text.size(); the caller guarantees it.
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;  // continuation byte, overlong lead (C0, C1) or beyond F4
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // min refuses overlong forms (E0 80 80 decodes to 0, below 0x800), and the other tests refuse
  // surrogates and values above 0x10FFFF. "é" (C3 A9) decodes to 0xE9 with length 2.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

long long Utf8Chars(std::string_view text) {
  long long chars = 0;
  char32_t cp = 0;
  // chars grows after each valid sequence; an empty text gives 0, and any invalid byte makes the
  // whole text -1.
  for (size_t i = 0; i < text.size(); ++chars) {
    const size_t n = Utf8Sequence(text, i, cp);
    if (n == 0) return -1;
    i += n;
  }
  return chars;
}

}  // namespace morvane
