// Helpers shared by the post-processing sources (not part of the interface).
#pragma once

#include <fstream>
#include <string>

#include "numlib/outfile.h"

#include "numlib/format.h"
#include "numlib/text.h"
#include "postproc/tallyra.h"

namespace morvane::postproc {

// Path of a file in the working directory; absolute names are kept.
inline std::string InDir(const std::string& dir, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (dir.empty()) return name;
  return dir + "/" + name;
}

// Records that this run of the stage wrote the file (name in the working
// directory).
inline void Wrote(TallyraContext& T, const std::string& name) {
  for (const std::string& w : T.written)
    if (w == name) return;
  T.written.push_back(name);
}

// Section title: a dashed line, then the title.
inline void Section(TallyraContext& T, const char* title) {
  fprintdash(T.out(), 2, 78, 1);
  oprintf(T.out(), "%s", title);
}

[[noreturn]] inline void FileNotAvailable(const std::string& path) {
  fatal("\n\nERROR:\nFile '%s' not available\nNow exiting Tallyra(%s)", path.c_str(), kTallyraVersion);
}

// A file that is there but gives no text: a directory, a file without read
// permission, a read error part way.
[[noreturn]] inline void FileNotReadable(const std::string& path) {
  fatal("\n\nERROR:\nFile '%s' cannot be read\nNow exiting Tallyra(%s)", path.c_str(), kTallyraVersion);
}

// Opens an input file of the stage. Returns false when there is no such file;
// stops with FileNotReadable when the name is taken by something that cannot
// be read as text (a directory, a file without read permission). After
// reading, a caller checks the stream with CheckReadFully.
bool OpenInput(std::ifstream& in, const std::string& path);

// Stops with FileNotReadable when reading the stream ended in an error rather
// than at the end of the file.
inline void CheckReadFully(const std::ifstream& in, const std::string& path) {
  if (in.bad()) FileNotReadable(path);
}

// A value of a sample file: stops with the file, line and column when the
// item is not a finite number (SampleReal) or not an integer (SampleInt).
double SampleReal(const std::string& item, const std::string& path, int line, int column);
int SampleInt(const std::string& item, const std::string& path, int line, int column);

// Integer and real values the way the keyword readers take them: the leading
// number of the text, 0 when there is none.
int LeadingInt(const std::string& text);
double LeadingDouble(const std::string& text);

// Location of QTL slot s in sample row r (0 for an empty slot). Every real
// location is at least 100 (the first linkage group), so a value above 1 marks
// a QTL.
inline double SlotLocation(const TallyraContext& T, int r, int s) {
  return T.iqtl[static_cast<size_t>(r)][static_cast<size_t>(s) * static_cast<size_t>(T.nparQTL) +
                                        static_cast<size_t>(T.nparQTL) - 1];
}
inline bool IsQTL(double location) { return location > 1.0; }

// 1-based linkage-group number of a chromosome (its coordinates start at 100
// times this number).
inline int GroupNumber(const TallyraContext& T, int c) {
  return T.marker[static_cast<size_t>(T.chrom[static_cast<size_t>(c)].first_marker)].group + 1;
}

// Number of included chromosomes.
int IncludedChromosomes(const TallyraContext& T);

// Opens a result file for writing (or appending); it is written under a
// temporary name and checked and renamed when it goes out of scope, so a
// failed write stops the run instead of leaving a cut file (CheckedOutFile).
CheckedOutFile OpenWrite(const std::string& path, bool append = false);

// A field of a CSV file: quoted, with inner quotes doubled; a number with six
// significant digits, "NA" when it is not finite.
std::string CsvQuoted(const std::string& text);
std::string CsvNumber(double v);

// Stops when the stamp of the sample files ("samples.stamp") names other
// traits or another model than the parameter file.
void CheckSampleStamp(const TallyraContext& T, const std::string& project_dir, const std::string& parameter_file);

}  // namespace morvane::postproc
