/*
 * Implements the helpers shared by marker preparation: section banners, the marker log and a
 * per-individual offspring index. MarkerLog opens its file only on the first put, in append mode,
 * and printf formats its text and hands it to put. StartMarkerLog moves the previous log aside so
 * that later appends begin a fresh file. OffspringLists::build turns each individual's parent
 * links into contiguous per-parent ranges of children.
 */
#include "markers/marker_common.h"

#include <cstdarg>
#include <filesystem>
#include <vector>

#include "markers/markers.h"
#include "numlib/format.h"

namespace morvane::mk {

const std::string kDash79(79, '-');

std::string banner(const std::string& title) { return "\n\n" + kDash79 + "\n" + title; }

void console_banner(Run& run, const std::string& title) {
  run.con() << banner(title);
  run.con().flush();
}

// The file is not touched here; it is opened lazily by put.
MarkerLog::MarkerLog(const Run& run) : on_(run.REDprint != 1), path_(run.work_path(kMarkerLogName)) {}

}  // namespace morvane::mk

namespace morvane {

void StartMarkerLog(Run& run) {
  const std::string path = run.work_path(kMarkerLogName);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) std::filesystem::rename(path, path + ".1", ec);
  if (ec)
    oprintf(run.con(), "\nWARNING: %s could not be renamed to %s.1 (%s); it is written anew", kMarkerLogName,
            kMarkerLogName, ec.message().c_str());
  // Runs even when the rename failed, so an old log that could not be kept is deleted and not
  // appended to.
  std::filesystem::remove(path, ec);
}

}  // namespace morvane

namespace morvane::mk {

void MarkerLog::put(const std::string& text) {
  if (!on_) return;
  if (!out_.is_open()) open_report(out_, path_, std::ios::app);
  // Checked at once, while errno still holds the reason of a failed write.
  if (!(out_ << text)) fatal_write_error(path_);
}

void MarkerLog::printf(const char* fmt, ...) {
  if (!on_) return;
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  // A null buffer makes vsnprintf return only the needed length, and it consumes a copy because a
  // va_list can be walked only once.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is the string's own terminator slot. A negative n (format error) yields an
  // empty string.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
  va_end(ap);
  put(s);
}

void open_report(CheckedOutFile& out, const std::string& path, std::ios::openmode mode) {
  out.create(path, (mode & std::ios::app) != 0);
}


void OffspringLists::build(const Run& run) {
  const int n = static_cast<int>(run.obs.size());
  std::vector<int> count(static_cast<size_t>(n) + 1, 0);
  for (int o = 0; o < n; ++o) {
    const int p1 = first_parent(run, o);
    if (p1 < 0) continue;
    ++count[static_cast<size_t>(p1)];
    const int p2 = second_parent(run, o);
    if (p2 >= 0) ++count[static_cast<size_t>(p2)];
  }
  // Prefix sums: counts 2,0,1 give start 0,2,2,3.
  start.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i)
    start[static_cast<size_t>(i) + 1] = start[static_cast<size_t>(i)] + count[static_cast<size_t>(i)];
  child.assign(static_cast<size_t>(start[static_cast<size_t>(n)]), -1);
  mate.assign(child.size(), -1);
  side.assign(child.size(), 0);
  // One write cursor per parent, starting at its range.
  std::vector<int> fill(start.begin(), start.end() - 1);
  // First the children through the first-parent role, then through the
  // second-parent role, each in data-file order.
  for (int role = 0; role < 2; ++role) {
    for (int o = 0; o < n; ++o) {
      const int p1 = first_parent(run, o);
      if (p1 < 0) continue;
      const int p2 = second_parent(run, o);
      // A selfed child has p2 equal to p1, so it is listed twice under that parent with itself as
      // mate.
      const int me = role == 0 ? p1 : p2;
      if (me < 0) continue;
      const auto k = static_cast<size_t>(fill[static_cast<size_t>(me)]++);
      child[k] = o;
      mate[k] = role == 0 ? p2 : p1;
      side[k] = static_cast<std::int8_t>(role);
    }
  }
}

}  // namespace morvane::mk
