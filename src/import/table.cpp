/*
 * Reads comma-separated files into a Table of cells that keep the line and field where they
 * started, for error messages. It also supplies the checks used by the cross importer:
 * missing-value and number tests, name rules, cM formatting and lower-casing. ReadTable handles
 * quoted fields, including ones that span lines, and skips blank rows. It also makes every row
 * equally wide, either by padding or by rejecting the file, which Transpose relies on.
 */
#include "import/table.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane::import {

namespace {

// Strips blanks and tabs at both ends and a trailing carriage return, so files with CRLF line ends
// read the same as files with LF.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

Table ReadTable(const std::string& path, bool pad) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    fatal("\nERROR: cannot read %s: %s\n check the file name (relative names are taken from the current directory)",
          path.c_str(), err ? std::strerror(err) : "unreadable");
  }
  Table t;
  t.file = path;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line_no == 1 && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // BOM
    std::vector<Cell> row;
    std::string field;
    bool quoted = false, was_quoted = false;
    const int start_line = line_no;
    // Scans the line character by character. A cell's line is the line where its row started, even
    // when a quoted field spans several lines.
    for (size_t i = 0;; ++i) {
      if (i == line.size()) {
        // Inside open quotes, the end of a line adds a newline to the field and continues with the
        // next line. i is set to the largest size_t, so the loop's ++i wraps it to 0. At end of
        // file with the quote still open, the import ends.
        if (quoted) {  // a quoted field runs on over a line break
          std::string next;
          if (!std::getline(in, next))
            fatal("\nERROR: %s, line %d: a quoted field is not closed\n close the quote (\") or remove it",
                  path.c_str(), start_line);
          ++line_no;
          field += '\n';
          line = next;
          i = static_cast<size_t>(-1);
          continue;
        }
        break;
      }
      const char c = line[i];
      if (quoted) {
        // Inside quotes, a doubled quote stands for one quote character.
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else {
          field += c;
        }
      } else if (c == '"' && Trim(field).empty()) {
        quoted = was_quoted = true;
        field.clear();
      } else if (c == ',') {
        row.push_back({was_quoted ? field : Trim(field), start_line, static_cast<int>(row.size()) + 1});
        field.clear();
        was_quoted = false;
      } else {
        field += c;
      }
    }
    // Adds the last field of the line after the loop. A row whose cells are all empty, such as
    // ",,,", is skipped.
    row.push_back({was_quoted ? field : Trim(field), start_line, static_cast<int>(row.size()) + 1});
    bool blank = true;
    for (const Cell& c : row) blank = blank && c.text.empty();
    if (blank) continue;
    t.rows.push_back(std::move(row));
  }
  if (t.rows.empty()) fatal("\nERROR: %s is empty\n give the file with its rows", path.c_str());
  // Rows are measured against the widest row. With pad, short rows get empty cells whose field
  // numbers continue on; without pad, any row of another width is fatal.
  size_t width = 0;
  for (const auto& r : t.rows) width = std::max(width, r.size());
  for (auto& r : t.rows) {
    if (r.size() == width) continue;
    if (!pad)
      fatal("\nERROR: %s, line %d: %d fields, the first line has %d\n every row needs one field per column: "
            "check for a missing or extra comma (a decimal comma splits a value in two; write 12.5, not 12,5)",
            path.c_str(), r.front().line, static_cast<int>(r.size()), static_cast<int>(t.rows.front().size()));
    while (r.size() < width) r.push_back({"", r.front().line, static_cast<int>(r.size()) + 1});
  }
  return t;
}

// Row j of the result is column j of t. Every row must be at least as wide as the first one, which
// ReadTable ensures.
Table Transpose(const Table& t) {
  Table out;
  out.file = t.file;
  const size_t width = t.rows.front().size();
  out.rows.assign(width, {});
  for (const auto& r : t.rows)
    for (size_t j = 0; j < width; ++j) out.rows[j].push_back(r[j]);
  return out;
}

std::string Where(const Table& t, const Cell& c) { return strfmt("%s, line %d, field %d", t.file.c_str(), c.line, c.field); }

// Missing codes match exactly and case-sensitively, so NA, na and NaN count as missing but Na does
// not.
bool IsMissing(std::string_view s) { return s.empty() || s == "NA" || s == "-" || s == "." || s == "na" || s == "NaN"; }

// Accepts the text only when strtod consumes all of it and the result is finite and in range, so
// "12,5", "1e999" and "nan" fail. *value is written only on success.
bool IsNumber(std::string_view s, double* value) {
  if (s.empty()) return false;
  const std::string text(s);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  if (value) *value = v;
  return true;
}

void CheckName(const std::string& name, const std::string& what, const std::string& where) {
  if (name.empty()) fatal("\nERROR: %s: %s without a name\n give every %s a name", where.c_str(), what.c_str(), what.c_str());
  if (name.size() > 31)
    fatal("\nERROR: %s: %s name '%s' has %d characters, at most 31 are allowed\n shorten the name", where.c_str(),
          what.c_str(), name.c_str(), static_cast<int>(name.size()));
  for (char c : name)
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\n' || c == '"' || c == '\'')
      fatal("\nERROR: %s: %s name '%s' contains %s\n names may not contain blanks, tabs, commas, quotes or ';'"
            " (write Red_Delicious, not Red Delicious)",
            where.c_str(), what.c_str(), name.c_str(),
            c == ' ' ? "a blank" : c == '\t' ? "a tab" : c == ',' ? "a comma" : c == ';' ? "';'" : "a quote");
  if (name.find("##") != std::string::npos)
    fatal("\nERROR: %s: %s name '%s' contains '##', which starts a comment\n rename it", where.c_str(), what.c_str(),
          name.c_str());
}

void CheckPlantName(const std::string& name, const std::string& where) {
  CheckName(name, "plant", where);
  // Also rejects names the data file would read as an unknown parent or a parent code. name[0]
  // exists because CheckName has already rejected empty names.
  if (name == "0" || name == "*" || name[0] == '-' || name == "INBRED" || name == "SELFED" || name == "DBHPLD")
    fatal("\nERROR: %s: plant name '%s' is read as %s in the data file\n give the plant another name", where.c_str(),
          name.c_str(), name == "0" || name == "*" || name == "-" ? "an unknown parent" : "a parent designation");
}

std::string FormatCM(double cM) {
  // Prints six decimals, then drops trailing zeros but keeps one digit after the point. 12.5 goes
  // from "12.500000" to "12.5", and 3 becomes "3.0". A tiny negative value rounds to "-0.0" and is
  // written as "0.0".
  std::string s = strfmt("%.6f", cM);
  while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  if (s == "-0.0") s = "0.0";
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace morvane::import
