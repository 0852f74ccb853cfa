// Text-file and string utilities: keyword search in parameter files, comment
// removal, splitting lines into items, sizing and loading files, time stamps
// and separator lines.
//
// Lines are read whole with std::getline, whatever their length. The
// line_size arguments of the path-based readers are kept for their callers
// but no longer cut long lines into pieces: a line is always searched,
// cleaned and counted as one line. Limits that shape results (item_size,
// max_items, row_capacity, max_rows) are applied exactly.
#pragma once

#include <cstdio>
#include <iostream>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace morvane {

// std::getline for the text files users write: a UTF-8 byte-order mark at
// the start of a line (editors put one before the first line) is dropped, and
// so is the carriage return of a CRLF line end.
std::istream& getline_text(std::istream& in, std::string& line);
// The UTF-8 byte-order mark.
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Index of the first occurrence of pattern in text; -1 when there is none or
// when text or pattern is empty.
int strindex(const std::string& text, const std::string& pattern);

// True when line holds keyword by the parameter-file rule: the keyword is the
// first word of the text before the first ';' or line feed (after leading
// blanks and tabs), followed by a blank, tab or carriage return or ending
// that text. A keyword further along the line (inside another setting's
// value) does not count.
bool keyword_in_line(const std::string& line, const std::string& keyword);

// Finds the last line of the file holding keyword; out receives that raw line
// (comment included, without its line feed). Returns the number of matching
// lines or -1. Stops with a fatal error when the file cannot be opened.
// line_size is accepted for compatibility; lines of any length are read whole.
int searchpattern(int line_size, const std::string& keyword, const std::string& path, std::string& out);
// The same on an open stream (read to its end).
int searchpattern(std::istream& in, const std::string& keyword, std::string& out);

// Value (second word) of the last line holding keyword. Returns 2 when a value
// is present, 1 for a bare keyword, -1 when the keyword is absent (out is then
// ""). Callers test "> 0" for presence.
int valueofsearchpattern(int line_size, const std::string& keyword, const std::string& path, std::string& out);
int valueofsearchpattern(std::istream& in, const std::string& keyword, std::string& out);

// Text before ';', "##" or a line feed, without trailing blanks, tabs, line
// feeds and carriage returns. Returns the length of out.
int cleanstring(const std::string& text, std::string& out);

// Splits text at white space and ','. Runs of separators count as one and
// leading separators are skipped; a trailing separator adds one empty item
// (so an empty text gives 1 empty item). On success items.size() equals the
// returned count. Returns -1 when a separator would open item max_items + 1,
// -2 for an item of item_size characters or more; items completed before the
// error stay in items. Existing strings in items are reused (no allocation
// when a caller splits many lines with the same vector).
int linetostrings(const std::string& text, std::vector<std::string>& items, int max_items, int item_size);
int CSStringtostrings(const std::string& text, std::vector<std::string>& items, int max_items, int item_size);

// Splits a data line at blanks, tabs and commas, with a type per item (2: has
// a letter, 1: has a '.' and no letter, 0: otherwise). Returns 0 for an empty
// line or one starting with '#', '%' or ';'; splitting also stops at an item
// that starts with one of these. Returns -1 after printing a failure line on
// con for too many items or an item of item_size characters or more.
int splitbuf(std::string line, std::vector<int>& types, std::vector<std::string>& items, int max_items,
             int item_size, std::ostream& con = std::cout);

// File sizing. The first three print "\nFile '%s' not available" on con and
// return -1 for a missing file.
inline constexpr int MAXLENGTHLINE = 1000000;
// Length of the longest line including its line feed.
int file_maxlengthline(const std::string& path, std::ostream& con = std::cout);
// Largest number of items on one line (separators blank, tab, line feed, ',').
int file_maxitemsline(const std::string& path, std::ostream& con = std::cout);
// Length of the longest item.
int file_maxlengthitem(const std::string& path, std::ostream& con = std::cout);
// 1 + the largest number of characters on one line (fatal when missing).
int filemaxlengthline(const std::string& path);
// Number of lines whose cleaned text is not empty.
int filerows(int line_size, const std::string& path);
// 1 + the length of the longest cleaned line; 0 for a file without lines.
int filewidth(int line_size, const std::string& path);
// Number of characters up to the next line feed (consumed) or end of file.
int charcount(std::FILE* stream);
int charcount(std::istream& stream);
// Loads every non-empty cleaned line of a file into rows (rows ends up with
// exactly those lines). Returns the total number of characters copied.
int copyfiletobuffer(int line_size, const std::string& path, std::vector<std::string>& rows, int row_capacity,
                     int max_rows);

// Whole-text numbers, for values a user typed. parse_integer accepts an
// optional sign and digits, or a decimal or exponent form whose value is
// exactly a whole number ("1e3", "100.0"); it returns 0 on success, 1 for a
// text that is no whole number ("abc", "1.5", "0x10", "", "NaN") and 2 for a
// whole number beyond the 64-bit range. parse_real accepts a finite decimal
// or exponent form only (no hexadecimal, "inf" or "nan"); 0 on success, 1
// otherwise. Surrounding text is never ignored: "12abc" is refused.
int parse_integer(const std::string& text, long long& out);
int parse_real(const std::string& text, double& out);
// text itself, or its first max_length characters and "..." when it is
// longer: for quoting user input in messages.
std::string clip_text(const std::string& text, size_t max_length = 40);

// Lower-case copy; returns the number of characters that changed.
int lowercasestring(std::string& out, const std::string& text);
void reverse(std::string& text);
void itoa2(long long value, std::string& out);
// Largest marker position (cM) a genome coordinate 100 * group + Morgan
// holds: from 98 Morgan on a position would read back as the next group.
inline constexpr double kMaxMapPositionCM = 9800.0;

// Splits a genome coordinate: returns how many times step fits in x and sets
// out = remainder * step (with step 100: linkage group and position in cM).
// x < 0.00001 (or a non-finite x, or step <= 0): out = -1, returns 0.
int splitdoublevalue(double& out, double x, double step);
// Local time as "Fri, 11 Dec 2026, 12:14:03".
std::string GetTimeDateString();

void fprintdash(std::ostream& os, int lines_before, int count, int lines_after);
void fprintstar(std::ostream& os, int lines_before, int count, int lines_after);
void fprintspace(std::ostream& os, int count);
void printdash(int lines_before, int count, int lines_after);
void printstar(int lines_before, int count, int lines_after);
void printspace(int count);
// Writes rows x columns values, each row starting on a new line, each value as
// " %11.3lf". The path version creates the file (fatal when it cannot).
void Print2FileMatrix(std::ostream& os, const std::vector<std::vector<double>>& matrix, int rows, int columns);
void Print2FileMatrix(const std::vector<std::vector<double>>& matrix, int rows, int columns, const std::string& path);

// Length of the valid UTF-8 sequence at text[i] and its code point, or 0 when
// the bytes there do not start one.
size_t Utf8Sequence(std::string_view text, size_t i, char32_t& cp);

// Number of characters of a UTF-8 text, or -1 when it is not valid UTF-8 (a
// name typed in another encoding, such as Latin-1).
long long Utf8Chars(std::string_view text);

}  // namespace morvane
