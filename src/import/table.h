// Comma-separated tables as the importers read them: fields with their file
// line, quoted fields ("a,b" and "" for a quote inside), blank lines skipped,
// a table transposed for the rotated layouts. Plus the small checks every
// importer shares (names, numbers, missing codes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::import {

struct Cell {
  std::string text;  // trimmed of surrounding blanks; quotes removed
  int line = 0;      // 1-based line of the file
  int field = 0;     // 1-based field of that line
};

struct Table {
  std::string file;  // as the user named it, for messages
  std::vector<std::vector<Cell>> rows;
};

// Reads a CSV file; a missing or unreadable file throws FatalError naming it.
// Rows of unequal length are padded with empty cells when pad is true, else
// refused (file, line, fix).
Table ReadTable(const std::string& path, bool pad = false);

// Rows become columns (rotated layouts); every row must be equally long.
Table Transpose(const Table& t);

// "name.csv, line 7, field 3" for messages.
std::string Where(const Table& t, const Cell& c);

// Missing-value codes of the cross and phenotype files: empty, NA, -, ".".
bool IsMissing(std::string_view s);
// A finite real written in full (no trailing text).
bool IsNumber(std::string_view s, double* value = nullptr);

// A name usable in the data and map files: 1..31 characters, no blank,
// comma, tab, ';' or "##". Throws FatalError with where and the fix.
void CheckName(const std::string& name, const std::string& what, const std::string& where);

// A plant name: CheckName, and not a word the data file reads as an unknown
// parent or a designation (0, *, -, INBRED, SELFED, DBHPLD, a leading '-').
void CheckPlantName(const std::string& name, const std::string& where);

// A position in cM written for the map file: fixed notation, trailing zeros
// dropped, at least one decimal ("0.0", "12.5", "33.333333").
std::string FormatCM(double cM);

// Lower-case copy.
std::string Lower(std::string_view s);

}  // namespace morvane::import
