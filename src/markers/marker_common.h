// Helpers shared by the marker preparation files: the marker log, section
// banners, parent lookups and the offspring lists of every individual.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "markers/markers.h"
#include "numlib/format.h"
#include "numlib/outfile.h"
#include "records/run.h"

namespace morvane::mk {

extern const std::string kDash79;

// Two newlines, 79 dashes, a newline and the title.
std::string banner(const std::string& title);
void console_banner(Run& run, const std::string& title);

// Append-mode marker log in the working directory. Does nothing when REDprint
// is 1. The file is opened on the first write and closed with the object.
class MarkerLog {
 public:
  explicit MarkerLog(const Run& run);
  bool on() const { return on_; }
  void put(const std::string& text);
  void printf(const char* fmt, ...) MORVANE_PRINTF(2, 3);

 private:
  bool on_;
  std::string path_;
  CheckedOutFile out_;
};

// Opens a report file for writing or throws FatalError. Without std::ios::app
// the report is written under a temporary name and appears whole when the
// stream goes out of scope; every write is checked (see CheckedOutFile).
void open_report(CheckedOutFile& out, const std::string& path, std::ios::openmode mode = std::ios::out);

inline bool is_inbred_designation(int parent2) {
  return parent2 == kSelfed || parent2 == kDoubledHaploid || parent2 == kInbred;
}
// 0-based first parent, -1 when unknown.
inline int first_parent(const Run& run, int i) {
  const int p = run.obs[static_cast<size_t>(i)].parent1;
  return p > 0 ? p - 1 : -1;
}
// 0-based parent that delivers the second gamete (inbred_source; the first
// parent again for selfed, doubled-haploid and inbred offspring), -1 unknown.
inline int second_parent(const Run& run, int i) {
  const IndivRecord& r = run.obs[static_cast<size_t>(i)];
  if (r.inbred_source > 0) return r.inbred_source - 1;
  if (r.parent1 <= 0) return -1;
  if (r.parent2 > 0) return r.parent2 - 1;
  if (is_inbred_designation(r.parent2)) return r.parent1 - 1;
  return -1;
}

// The offspring of every individual in visiting order: first those that have
// it as first parent, then those that have it as second parent (a selfed
// child is in both), each with the child's other parent (-1 unknown; the
// individual itself for a selfed child).
struct OffspringLists {
  std::vector<int> start;  // [n + 1]
  std::vector<int> child;
  std::vector<int> mate;
  std::vector<std::int8_t> side;  // gamete of the child that came from the individual: 0 first, 1 second
  void build(const Run& run);
  int begin(int i) const { return start[static_cast<size_t>(i)]; }
  int end(int i) const { return start[static_cast<size_t>(i) + 1]; }
  bool has_offspring(int i) const { return end(i) > begin(i); }
};

// The segregation check; use_cache = false recomputes every neighbourhood in
// every pass (the plain procedure, kept to test the cached one against).
void marker_segregation(Run& run, int stage, bool use_cache, SegregationMemo* memo = nullptr);

// Included linkage groups that hold markers (0-based group numbers).
inline std::vector<int> included_groups(const Run& run) {
  std::vector<int> g;
  for (int c = 0; c < static_cast<int>(run.chr.size()); ++c) {
    const ChromRecord& r = run.chr[static_cast<size_t>(c)];
    if (r.included && r.first_marker >= 0 && r.last_marker >= r.first_marker) g.push_back(c);
  }
  return g;
}

inline bool missing_allele(int a) { return a == 99; }
inline bool genotype_missing(int a, int b) { return a == 99 || b == 99; }

}  // namespace morvane::mk
