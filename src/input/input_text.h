// Line loading, splitting and number parsing shared by the input readers.
// A file is read once into one buffer; its cleaned lines are views into that
// buffer, and a line is split into views of its items, so even data lines of
// tens of thousands of columns cost no copies and no fixed-width buffers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The non-empty cleaned lines of a text file (comment and trailing blanks
// removed as by cleanstring).
struct TextLines {
  std::unique_ptr<char[]> buffer;  // the file as read (not zero-filled first)
  std::vector<std::string_view> lines;
  std::vector<int> line_no;  // 1-based line number in the file of every cleaned line
  // 1 + the length of the longest cleaned line (0 without lines).
  int width() const;
};

// Part of a line before ';', "##" or a line feed, without trailing blanks,
// tabs, line feeds and carriage returns.
std::string_view clean_view(std::string_view text);

// Loads the cleaned lines of path. Returns false when the file cannot be read.
bool load_clean_lines(const std::string& path, TextLines& out);

// Loads the file or stops with the copyfiletobuffer message for a missing file.
void load_clean_lines_or_fail(const std::string& path, TextLines& out);

// Splits text into items at white space and ','. Runs of separators count as
// one; a separator after the last item adds one empty item (as linetostrings
// counts). Returns the number of items.
int split_items(std::string_view text, std::vector<std::string_view>& items);

// Whole-text numbers: true only when the complete text is the number (a
// finite one for reals).
bool parse_int(std::string_view text, int& value);
bool parse_double(std::string_view text, double& value);
// Leading-number readings as atoi/atof do (0 when no number starts the text).
int lead_int(std::string_view text);
double lead_double(std::string_view text);

// Appends text right-aligned in a field of width characters (never cut).
void append_right(std::string& out, std::string_view text, int width);

inline std::string str(std::string_view v) { return std::string(v); }

// The first n items of text (fewer when the line is shorter), without
// splitting the rest of a long line.
int first_items(std::string_view text, int n, std::vector<std::string_view>& items);

// Data-file parent texts: "*" and "-" alone mean unknown, written "0".
inline std::string_view parent_text(std::string_view t) { return t == "*" || t == "-" ? std::string_view("0") : t; }
// The parent designation a text stands for (-1000 INBRED, -777 SELFED,
// -555 DBHPLD, given as the word or the number), or 0 for none.
int parent_designation(std::string_view t);

// Number of items on every data line: 4 + ncolN + ncolT + 2 * all marker loci.
struct Run;
int data_columns(const Run& run);

// Names of individuals, parents, linkage groups and markers: at most this
// many characters (not bytes: a name in another script counts its letters).
inline constexpr long long kMaxNameChars = 31;

// Stops with the file, the line and what to do when a name is not UTF-8 text
// or is longer than kMaxNameChars characters; what says which name it is
// ("name of an individual", "marker name", ...).
void CheckName(std::string_view name, const char* what, const std::string& file, int line);

}  // namespace morvane
