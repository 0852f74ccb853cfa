// Tallyra's readers for the fuzz targets: a post-processing context on the
// scratch directory.
#pragma once

#include <string>

#include "fuzz_support.h"
#include "postproc/tallyra.h"

namespace morvane::fuzz {

inline void NewContext(TallyraContext& T, int ntraits = 1) {
  T = TallyraContext{};
  T.con = &Quiet();
  T.project_dirP = WorkDir();
  T.ntraits = ntraits;
}

// A context after reading genpar.out of `rows` samples of one trait every
// `thinning` sweeps (the readers of the concise QTL layout place their lines
// by its iteration numbers). Made once; targets start from a copy.
inline const TallyraContext& ContextWithGenpar(int rows, int thinning) {
  static const TallyraContext base = [&] {
    TallyraContext T;
    NewContext(T);
    std::string text;
    for (int r = 1; r <= rows; ++r) text += std::to_string(r * thinning) + " -10.0 1.5 0.9 0 0 0.2 0 0\n";
    WriteFile("genpar.out", text);
    ReadGenpar(T);
    RemoveFile("genpar.out");
    return T;
  }();
  return base;
}

}  // namespace morvane::fuzz
