// `morvane import`: the command line of the importers.
#include <algorithm>
#include <map>

#include "import/import.h"
#include "import/table.h"
#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane::import {

// Builds the usage text once per call; the note on missing VCF support is appended only when
// VcfSupported() is false, so the help shows which formats this build can read.
std::string ImportHelp() {
  std::string h =
      "Usage: morvane import rqtl FILE OUTDIR --cross TYPE [--format csv|csvr] [--trait NAME]...\n"
      "       morvane import rqtl GENFILE OUTDIR --phenotypes PHEFILE --cross TYPE [--format csvs|csvsr]\n"
      "                          [--trait NAME]...\n"
      "       morvane import vcf VCF OUTDIR --pedigree PED.csv --phenotypes PHENO.csv --map MAP.csv\n"
      "                          [--trait NAME]... [--nuisance NAME]...\n\n"
      "Writes a new run directory OUTDIR (morvane.dat, morvane.map and a commented\n"
      "morvane.par) that `morvane -d OUTDIR` runs as it is. Nothing is written when an\n"
      "input is refused; OUTDIR must not exist (or be empty).\n\n"
      "Formats:\n"
      "  rqtl   cross files of two inbred parents (R/qtl style): csv and csvr (one\n"
      "         file, phenotypes then markers; row 2 chromosome, row 3 cM), csvs and\n"
      "         csvsr (genotype file, phenotype file with an id column); r = rotated.\n"
      "         Genotypes A H B C D; missing - or NA.\n"
      "         --cross bc|f2|riself|risib|dh|haploid   the design (risib is refused)\n"
      "         --map-function haldane|kosambi        a Kosambi map is converted\n"
      "  vcf    SNP genotypes in VCF or BCF (plain, bgzipped, indexed or not) with a\n"
      "         pedigree CSV (id,parent1,parent2[,designation]), a phenotype CSV (id,\n"
      "         then trait and class columns) and a map CSV (marker,chromosome,cM).\n"
      "  --trait NAME      a trait column (repeatable); default every numeric column\n"
      "  --nuisance NAME   (vcf) a numeric phenotype column taken as a class variable\n\n"
      "See docs/experimental-crosses.md and docs/first-analysis.md.\n";
  if (!VcfSupported()) h += "This build has no VCF support (htslib was not found when it was configured).\n";
  return h;
}

namespace {

// Positional names keep their order; each option key, with its leading "--", maps to every value
// given for it, in order, so a repeated option such as --trait collects all its values.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;
};

// Starts at argv[2] because argv[0] is "import" and argv[1] the format. Only an argument longer
// than two characters that begins with "--" is an option, so "--" alone or "-x" counts as a
// positional name.
Args Parse(int argc, const char* const* argv, const std::vector<std::string>& known) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    const std::string s = argv[i] ? argv[i] : "";
    if (s.size() > 2 && s.compare(0, 2, "--") == 0) {
      std::string key = s, value;
      const size_t eq = s.find('=');
      // "--trait=yield" splits at the first '=' into key "--trait" and value "yield"; "--trait="
      // gives an empty value.
      if (eq != std::string::npos) {
        key = s.substr(0, eq);
        value = s.substr(eq + 1);
      } else {
        if (i + 1 >= argc) fatal("\nERROR: %s needs a value\n see morvane import --help", s.c_str());
        // The next argument becomes the value whatever it looks like, so in "--trait --cross" the
        // value of --trait is "--cross".
        value = argv[++i];
      }
      // The key is checked against the caller's list only after its value is taken, so an unknown
      // option also consumes the argument after it before the run stops.
      if (std::find(known.begin(), known.end(), key) == known.end())
        fatal("\nERROR: unknown option %s for morvane import %s\n see morvane import --help", key.c_str(), argv[1]);
      a.options[key].push_back(value);
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

// An absent option gives "" unless it is required; an option given more than once stops the run
// rather than silently using one of the values.
std::string One(const Args& a, const std::string& key, bool required) {
  auto it = a.options.find(key);
  if (it == a.options.end()) {
    if (required) fatal("\nERROR: %s is missing\n see morvane import --help", key.c_str());
    return "";
  }
  if (it->second.size() > 1) fatal("\nERROR: %s is given %d times\n give it once", key.c_str(), static_cast<int>(it->second.size()));
  return it->second.front();
}

// Every value of a repeatable option, in command-line order; empty when the option is absent,
// which the importers read as "every numeric column".
std::vector<std::string> Many(const Args& a, const std::string& key) {
  auto it = a.options.find(key);
  return it == a.options.end() ? std::vector<std::string>() : it->second;
}

}  // namespace

int ImportMain(int argc, const char* const* argv, std::ostream& con) {
  std::string outdir;
  // outdir lives outside the try so the handler can name it; it stays empty when the failure comes
  // before the positional names are read.
  try {
    const std::string format = argc > 1 && argv[1] ? argv[1] : "";
    if (format.empty() || format == "--help" || format == "-h") {
      con << ImportHelp();
      // With no format the help is a usage error (status 1); an explicit --help or -h is a success
      // (status 0).
      return format.empty() ? 1 : 0;
    }
    // A help flag anywhere after the format wins before any option is parsed, so an unknown option
    // or a missing value cannot stop the help from printing.
    for (int i = 2; i < argc; ++i)
      if (argv[i] && (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")) {
        con << ImportHelp();
        return 0;
      }
    ImportedData data;
    if (format == "rqtl") {
      // Each format accepts only its own options, so for example --map given to rqtl is refused as
      // unknown.
      const Args a = Parse(argc, argv, {"--cross", "--format", "--phenotypes", "--trait", "--map-function"});
      if (a.positional.size() != 2)
        fatal("\nERROR: morvane import rqtl takes a cross file and an output directory (%d names given)\n see morvane"
              " import --help",
              static_cast<int>(a.positional.size()));
      RqtlOptions o;
      o.file = a.positional[0];
      outdir = a.positional[1];
      o.phenotypes = One(a, "--phenotypes", false);
      o.format = One(a, "--format", false);
      o.traits = Many(a, "--trait");
      const std::string cross = One(a, "--cross", true);
      const std::map<std::string, CrossType> crosses = {{"bc", CrossType::bc},         {"f2", CrossType::f2},
                                                        {"riself", CrossType::riself}, {"risib", CrossType::risib},
                                                        {"dh", CrossType::dh},         {"haploid", CrossType::haploid}};
      auto it = crosses.find(cross);
      if (it == crosses.end())
        fatal("\nERROR: --cross %s is not a cross type\n use bc, f2, riself, risib, dh or haploid", cross.c_str());
      o.cross = it->second;
      // Lower makes the map function case-insensitive; an empty value leaves kosambi false, which
      // means the map is taken as Haldane.
      const std::string mapf = Lower(One(a, "--map-function", false));
      if (!mapf.empty() && mapf != "haldane" && mapf != "kosambi")
        fatal("\nERROR: --map-function %s is not a map function\n use haldane or kosambi", mapf.c_str());
      o.kosambi = mapf == "kosambi";
      data = ImportRqtl(o);
    } else if (format == "vcf") {
      const Args a = Parse(argc, argv, {"--pedigree", "--phenotypes", "--map", "--trait", "--nuisance"});
      if (a.positional.size() != 2)
        fatal("\nERROR: morvane import vcf takes a VCF/BCF file and an output directory (%d names given)\n see"
              " morvane import --help",
              static_cast<int>(a.positional.size()));
      VcfOptions o;
      o.vcf = a.positional[0];
      outdir = a.positional[1];
      o.pedigree = One(a, "--pedigree", true);
      o.phenotypes = One(a, "--phenotypes", true);
      o.map = One(a, "--map", true);
      o.traits = Many(a, "--trait");
      o.nuisance = Many(a, "--nuisance");
      data = ImportVcf(o);
    } else {
      fatal("\nERROR: morvane import knows no format '%s'\n the formats are rqtl and vcf (morvane import --help)",
            format.c_str());
    }
    // The directory is written only after the whole import is built in memory, and the notes are
    // printed only after the write has succeeded.
    WriteRunDirectory(outdir, RenderRun(data));
    for (const std::string& n : data.notes) con << "NOTE: " << n << "\n";
    con << strfmt("Wrote %s: %s, %s and %s\nRun it with: morvane -d %s\n", outdir.c_str(), kDataName, kMapName,
                  kParName, outdir.c_str());
    return 0;
  } catch (const FatalError& e) {
    con << e.what() << "\n";
    if (!outdir.empty()) con << "Nothing was written to " << outdir << ".\n";
    return 1;
  }
}

}  // namespace morvane::import
