// The record of the data file a cleaned ("CM") data file was written from:
// its size and a 64-bit FNV-1a checksum of its bytes, in the first comment
// line of the CM file. A later run compares it with the data file as it is
// then, so that a corrected data file is never silently replaced by the
// cleaned copy of its earlier version.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "markers/markers.h"
#include "numlib/format.h"

namespace morvane {

namespace {

constexpr const char* kStampFormat = "; written from data file %s: size %llu checksum %016llx";

}  // namespace

DataFileStamp StampOfFile(const std::string& path) {
  DataFileStamp st;
  std::ifstream in(path, std::ios::binary);
  if (!in) return st;
  unsigned long long h = 14695981039346656037ULL;
  unsigned long long size = 0;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    for (std::streamsize k = 0; k < got; ++k) {
      h ^= static_cast<unsigned char>(buf[k]);
      h *= 1099511628211ULL;
    }
    size += static_cast<unsigned long long>(got);
  }
  st.ok = true;
  st.size = size;
  st.checksum = h;
  return st;
}

std::string StampLine(const std::string& source, const DataFileStamp& st) {
  return strfmt(kStampFormat, source.c_str(), st.size, st.checksum);
}

bool ReadStamp(const std::string& cm_path, DataFileStamp& st) {
  std::ifstream in(cm_path);
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::string head = "; written from data file ";
  if (line.compare(0, head.size(), head) != 0) return false;
  const size_t colon = line.rfind(": size ");
  if (colon == std::string::npos) return false;
  unsigned long long size = 0, sum = 0;
  if (std::sscanf(line.c_str() + colon, ": size %llu checksum %llx", &size, &sum) != 2) return false;
  st.ok = true;
  st.size = size;
  st.checksum = sum;
  return true;
}

bool HasCleanedEndLine(const std::string& cm_path) {
  std::ifstream in(cm_path, std::ios::binary);
  if (!in) return false;
  const std::string end = std::string(kCleanedEndLine) + "\n";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(end.size())) return false;
  in.seekg(size - static_cast<std::streamoff>(end.size()));
  std::string tail(end.size(), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return in && tail == end;
}

}  // namespace morvane
