// The stamp Morvane writes beside its sample files names the traits and the
// model of the run that wrote them. A parameter file edited since (another
// trait, another model) would report those samples under the wrong names or
// read them with the wrong layout, so such samples are refused.
#include <fstream>
#include <sstream>

#include "numlib/format.h"
#include "numlib/text.h"
#include "postproc/internal.h"

namespace morvane::postproc {

namespace {

// The stamp's value for a key as Tallyra's parameters give it.
std::string ParameterValue(const TallyraContext& T, const std::string& key) {
  if (key == "traits") {
    std::string names;
    for (int c = 0; c < T.ncolT && c < static_cast<int>(T.indiT.size()); ++c) {
      if (T.indiT[static_cast<size_t>(c)] != 1) continue;
      // Names given for every column, else trait1 .. traitN (as Morvane does).
      names += names.empty() ? "" : " ";
      names += static_cast<int>(T.namesT.size()) == T.ncolT ? T.namesT[static_cast<size_t>(c)] : strfmt("trait%d", c + 1);
    }
    return names;
  }
  if (key == "indicQTL") return strfmt("%d", T.Igenmod[0]);
  if (key == "indicFPM") return strfmt("%d", T.Igenmod[1]);
  if (key == "indicTIM") return strfmt("%d", T.Igenmod[2]);
  if (key == "FormatMCMC") return strfmt("%d", T.formatMCMC);
  return "";
}

}  // namespace

void CheckSampleStamp(const TallyraContext& T, const std::string& project_dir, const std::string& parameter_file) {
  const std::string path = InDir(project_dir, "samples.stamp");
  std::ifstream in(path);
  if (!in) return;  // samples of a run before stamps were written
  std::string line;
  while (getline_text(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    std::istringstream words(line);
    std::string key, word, value;
    words >> key;
    while (words >> word) value += (value.empty() ? "" : " ") + word;
    // Lines this version does not compare (the start time, keys of later
    // versions) are left alone.
    if (key != "traits" && key != "indicQTL" && key != "indicFPM" && key != "indicTIM" && key != "FormatMCMC") continue;
    const std::string now = ParameterValue(T, key);
    if (now != value)
      fatal("\nERROR: the sample files in %s were written by a run with %s '%s', but %s now gives '%s'"
            "\n post-process them with the parameter file of that run, or run Morvane again with this one"
            "\naborting Tallyra %s",
            project_dir.c_str(), key.c_str(), value.substr(0, 200).c_str(), parameter_file.c_str(),
            now.substr(0, 200).c_str(), kTallyraVersion);
  }
}

}  // namespace morvane::postproc
