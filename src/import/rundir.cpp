// The run directory of an import: the data file, the map file and a
// commented parameter file, written all together or not at all.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "import/import.h"
#include "import/table.h"
#include "numlib/error.h"
#include "numlib/format.h"
#include "numlib/outfile.h"

namespace morvane::import {

namespace fs = std::filesystem;

namespace {

// "keyword              value": the keyword padded to 21 characters.
std::string Key(const std::string& keyword, const std::string& value = "") {
  // Without a value, only the keyword and a newline are written. Otherwise %-20s pads the keyword
  // to 20 characters and one blank follows, so every value starts in column 22; ncolT is followed
  // by 15 blanks and then the separating blank.
  if (value.empty()) return strfmt("%s\n", keyword.c_str());
  return strfmt("%-20s %s\n", keyword.c_str(), value.c_str());
}

// Joins the words with single blanks; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

// Writes one line per plant in d.plants order: cohort, name, both parents, nuisance values and
// trait values, then the stored scores, two per marker. The header's column list is built from the
// same name vectors as the rows.
std::string DataFile(const ImportedData& d) {
  std::string s = "; Data file written by morvane import from " + d.source + "\n";
  s += "; columns: cohort name parent1 parent2";
  for (const std::string& n : d.nuisance_names) s += " " + n;
  for (const std::string& n : d.trait_names) s += " " + n;
  s += ", then two allele scores per marker in map order\n";
  if (!d.allele_legend.empty()) s += "; " + d.allele_legend + "\n";
  for (const ImportPlant& p : d.plants) {
    s += std::to_string(p.cohort) + " " + p.name + " " + p.parent1 + " " + p.parent2;
    for (const std::string& v : p.nuisance) s += " " + v;
    for (const std::string& v : p.traits) s += " " + v;
    for (const std::int16_t v : p.scores) {
      s += ' ';
      // Scores of 0 or below are written as "-", the same mark that misvalT declares for missing
      // trait values.
      if (v > 0)
        s += std::to_string(v);
      else
        s += '-';
    }
    s += "\n";
  }
  return s;
}

// Groups and markers appear in d.groups order, which is also the order of the scores in the data
// file. Positions are formatted by FormatCM.
std::string MapFile(const ImportedData& d) {
  std::string s = "; Linkage map written by morvane import from " + d.source + "\n";
  s += "; positions in Haldane cM of the meiotic map\n";
  for (const ImportGroup& g : d.groups) {
    s += "group " + g.name + "\n";
    for (const ImportMarker& m : g.markers) s += m.name + " " + FormatCM(m.cM) + "\n";
  }
  return s;
}

std::string ParFile(const ImportedData& d) {
  int included = 0;
  for (const ImportGroup& g : d.groups) included += g.included ? 1 : 0;
  // Allows two QTL per analysed group, at least 2 and at most 10. For example, 3 included groups
  // give 6, and 7 give 10.
  const int maximQTL = std::clamp(2 * included, 2, 10);
  // Every trait is analysed (indiT 1) and every nuisance variable is a fixed effect (indiN 0).
  // indiC and nmrkrC hold one entry per group, in map-file order.
  std::vector<std::string> indiT(d.trait_names.size(), "1"), indiN(d.nuisance_names.size(), "0"), indiC, mrkrC;
  for (const ImportGroup& g : d.groups) {
    indiC.push_back(g.included ? "1" : "0");
    mrkrC.push_back(std::to_string(g.markers.size()));
  }
  std::string s;
  s += "; Parameter file written by morvane import from " + d.source + "\n";
  s += "; Run it with: morvane -d <this directory>. ';' starts a comment; when a\n";
  s += "; keyword appears twice, the last line wins. Every keyword: docs/parameters.md.\n";
  s += "\n; --- input files -------------------------------------------------------------\n";
  s += Key("datafile", kDataName) + Key("mapfile", kMapName);
  s += "\n; --- traits: every trait column is analysed (indiT 0 carries one along) --------\n";
  s += Key("ncolT", std::to_string(d.trait_names.size())) + Key("indiT", Join(indiT)) +
       Key("namesT", Join(d.trait_names)) + Key("scaleT", "0") + Key("misvalT", "-         ; - marks a missing value");
  s += "\n; --- nuisance variables: class codes, fixed effects (indiN 1 makes one random) --\n";
  s += Key("ncolN", std::to_string(d.nuisance_names.size())) + Key("indiN", Join(indiN)) +
       Key("namesN", Join(d.nuisance_names));
  s += "\n; --- linkage groups (a group of one marker cannot be analysed: indiC 0) --------\n";
  s += Key("nchrom", std::to_string(d.groups.size())) + Key("indiC", Join(indiC)) + Key("nmrkrC", Join(mrkrC));
  s += "\n; --- genetic model ------------------------------------------------------------\n";
  for (const std::string& c : d.design_comments) s += "; " + c + "\n";
  s += Key("indicQTL", "1") + Key("maximQTL", std::to_string(maximQTL)) + Key("priorQTL", "1");
  s += Key("indicFPM", "0") + Key("maximFPM", "0") + Key("priorFPM", "0") + Key("indicTIM", "0");
  s += Key("addGENE", std::to_string(d.addGENE)) + Key("domGENE", std::to_string(d.domGENE));
  s += "\n; --- chain: length / thinning samples are kept (at least 100 are needed) ------\n";
  s += Key("length", "20000     ; may be edited while the chain runs") + Key("thinning", "20") + Key("ess", "0") +
       Key("lengthUDMax", "0") + Key("FormatMCMC", "0");
  s += "\n; --- markers ------------------------------------------------------------------\n";
  s += Key("markerblock", "2") + Key("skipSampleMarkers", "0") + Key("freqmargin", "0.05") +
       Key("distanceQTLs", "0.0") + Key("MSegAlpha", "0.0") + Key("MSegDelta", "0") + Key("DeleteDR", "0") +
       Key("DeleteNIPH", "0") + Key("PrbHtzInb", "0.001") + Key("writeMSI", "0") + Key("writeSIP", "0") +
       Key("lockMPhase", "0") + Key("anchorMarker", "0") + Key("nullalleleP", "$") + Key("nullalleleC", "$$") +
       Key("nullalleleHidden", "0");
  s += "\n; --- output -------------------------------------------------------------------\n";
  s += Key("sibgramV", "0") + Key("fixQTLpos", "100.0") + Key("headerOUT", "1") + Key("writeGTP", "none") +
       Key("writeNRM", "0") + Key("maxnwrtNUI", "0") + Key("REDprint", "0") + Key("VARgroup", "0") +
       Key("absorbFP", "0") + Key("RJSdebug", "0") + Key("MRKdebug", "0");
  s += "\n; --- random numbers: when the chain starts, the seed for the next run is -----\n";
  s += "; appended below; the last seed line is used (its last digit 5..9 starts the\n";
  s += "; chain from maximQTL QTL, 0..4 from none)\n";
  s += Key("seed", "20240611");
  return s;
}

}  // namespace

// Builds the contents of the data, map and parameter files, paired with their file names, for
// WriteRunDirectory; nothing is written here.
std::vector<std::pair<std::string, std::string>> RenderRun(const ImportedData& data) {
  return {{kDataName, DataFile(data)}, {kMapName, MapFile(data)}, {kParName, ParFile(data)}};
}

// Writes every file into a hidden temporary directory beside the target, then renames that
// directory to the target name. The run directory thus appears complete or not at all.
void WriteRunDirectory(const std::string& outdir_arg, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string outdir = outdir_arg;
  while (outdir.size() > 1 && outdir.back() == '/') outdir.pop_back();
  const fs::path out(outdir);
  std::error_code ec;
  // An existing target is accepted only if it is an empty directory; POSIX rename can replace an
  // empty directory.
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec) || !fs::is_empty(out, ec))
      fatal("\nERROR: %s exists and is not an empty directory\n name a new directory for the run (the importer never"
            " overwrites files)",
            outdir.c_str());
  }
  fs::path parent = out.parent_path();
  // A bare name has no parent path, so the current directory is used.
  if (parent.empty()) parent = ".";
  if (!fs::is_directory(parent, ec))
    fatal("\nERROR: the directory %s, in which %s is to be made, does not exist\n create it first (mkdir -p %s)",
          parent.c_str(), outdir.c_str(), parent.c_str());
  // The temporary directory sits in the same parent as the target, so the final rename stays
  // within one directory. The process id in its name keeps concurrent imports apart, and
  // remove_all clears a leftover with the same name.
  const fs::path tmp = parent / strfmt(".%s.import%ld", out.filename().c_str(), static_cast<long>(::getpid()));
  fs::remove_all(tmp, ec);
  if (!fs::create_directory(tmp, ec))
    fatal("\nERROR: cannot create a directory in %s: %s\n check that the directory is writable", parent.c_str(),
          ec.message().c_str());
  try {
    // The rename runs only after every file has been written into the temporary directory.
    for (const auto& [name, content] : files) write_file_atomic((tmp / name).string(), content);
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
      const int err = errno;
      fatal("\nERROR: cannot create %s: %s\n name a new directory for the run", outdir.c_str(), std::strerror(err));
    }
  } catch (...) {
    fs::remove_all(tmp, ec);
    throw;
  }
}

}  // namespace morvane::import
