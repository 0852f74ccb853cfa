// Text-file and string utilities: keyword search in parameter files, comment
// removal, splitting lines into items, sizing and loading files, time stamps
// and separator lines.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace morvane {

int strindex(const std::string& text, const std::string& pattern);
// Finds the last line of the file holding keyword (see the matching rules in
// text.cpp); out receives that raw line. Returns the number of matching lines
// or -1. Stops with a fatal error when the file cannot be opened.
int searchpattern(int line_size, const std::string& keyword, const std::string& path, std::string& out);
// Value (second word) of the last line holding keyword. Returns 2 when a value
// is present, 1 for a bare keyword, -1 when the keyword is absent.
int valueofsearchpattern(int line_size, const std::string& keyword, const std::string& path, std::string& out);
// Text before ';', "##" or a line feed, without trailing white space.
int cleanstring(const std::string& text, std::string& out);

// Splits text at white space and ','. Returns the item count, -1 for too many
// items, -2 for an item of item_size characters or more.
int linetostrings(const std::string& text, std::vector<std::string>& items, int max_items, int item_size);
int CSStringtostrings(const std::string& text, std::vector<std::string>& items, int max_items, int item_size);
int splitbuf(std::string line, std::vector<int>& types, std::vector<std::string>& items, int max_items,
             int item_size);

int file_maxlengthline(const std::string& path);
int file_maxitemsline(const std::string& path);
int file_maxlengthitem(const std::string& path);
int filemaxlengthline(const std::string& path);
int filerows(int line_size, const std::string& path);
int filewidth(int line_size, const std::string& path);
int charcount(std::FILE* stream);
// Loads every non-empty cleaned line of a file into rows.
int copyfiletobuffer(int line_size, const std::string& path, std::vector<std::string>& rows, int row_capacity,
                     int max_rows);

int lowercasestring(std::string& out, const std::string& text);
void reverse(std::string& text);
void itoa2(long long value, std::string& out);
int splitdoublevalue(double& out, double x, double step);
std::string GetTimeDateString();

void fprintdash(std::ostream& os, int lines_before, int count, int lines_after);
void fprintstar(std::ostream& os, int lines_before, int count, int lines_after);
void fprintspace(std::ostream& os, int count);
void printdash(int lines_before, int count, int lines_after);
void printstar(int lines_before, int count, int lines_after);
void printspace(int count);
void Print2FileMatrix(const std::vector<std::vector<double>>& matrix, int rows, int columns, const std::string& path);

}  // namespace morvane
