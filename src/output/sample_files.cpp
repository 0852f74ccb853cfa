// The sample files of a run, removed before its chain starts: a chain that
// writes no sample (length below thinning) or fewer kinds of sample than the
// run before it must not leave that run's rows to be post-processed as its
// own.
#include <filesystem>

#include "output/samples.h"

namespace morvane {

void RemoveSampleFiles(Run& run) {
  for (const char* name : {"genpar.out", "nui2.out", "iqtl.out", "gqtl.out", "phase.out", "cohqtl.out", "ifpm.out",
                           "gfpm.out", "cohfpm.out", "cumgtp.out", "POA.out", "POD.out", "tim.out", "cohtim.out",
                           "wrtgtp.nms", kSampleStampFile}) {
    std::error_code ec;
    std::filesystem::remove(run.work_path(name), ec);
  }
}

}  // namespace morvane
