// morvane import: turns the files breeders already have into a ready run
// directory (data file, map file and a commented morvane.par) that
// `morvane -d OUTDIR` runs as it is.
//
//   morvane import rqtl FILE OUTDIR --cross TYPE [--format csv|csvr]
//   morvane import rqtl GENFILE OUTDIR --phenotypes PHEFILE --cross TYPE [--format csvs|csvsr]
//   morvane import vcf VCF OUTDIR --pedigree PED.csv --phenotypes PHENO.csv --map MAP.csv
//
// Every importer builds the whole run in memory first (ImportedData), so an
// inconsistent input stops with FatalError (file, line or record, and the
// fix) before anything is written; the directory is then written under a
// temporary sibling name and renamed, so OUTDIR is complete or absent.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace morvane::import {

struct ImportMarker {
  std::string name;
  double cM = 0.0;  // Haldane centiMorgan (the meiotic map)
};

struct ImportGroup {
  std::string name;
  std::vector<ImportMarker> markers;
  bool included = true;  // a group of one marker is carried along, excluded
};

struct ImportPlant {
  int cohort = 1;
  std::string name, parent1 = "0", parent2 = "0";
  std::vector<std::string> nuisance;  // integer class codes, "-" missing
  std::vector<std::string> traits;    // values as written in the input, "-" missing
  std::vector<std::int16_t> scores;   // two allele codes per marker, in map order; 0 missing ("-")
};

// One population, ready to be written as a run directory.
struct ImportedData {
  std::string source;  // what was imported, for the file headers ("cross.csv, F2 intercross")
  std::string allele_legend;  // what the allele codes mean (a data-file comment)
  std::vector<std::string> trait_names, nuisance_names;
  std::vector<ImportGroup> groups;
  std::vector<ImportPlant> plants;
  int addGENE = 5, domGENE = 0;
  std::vector<std::string> design_comments;  // why domGENE is what it is, for morvane.par
  std::vector<std::string> notes;            // what the import did, printed on the console
};

// File names inside a run directory.
inline constexpr const char* kDataName = "morvane.dat";
inline constexpr const char* kMapName = "morvane.map";
inline constexpr const char* kParName = "morvane.par";

// The three files of a run directory, as (name, content) pairs.
std::vector<std::pair<std::string, std::string>> RenderRun(const ImportedData& data);

// Writes the files into a new directory outdir: they go into a temporary
// sibling directory first, which is renamed to outdir when every file is
// complete. An existing non-empty outdir is refused. Throws FatalError.
void WriteRunDirectory(const std::string& outdir, const std::vector<std::pair<std::string, std::string>>& files);

// ---- R/qtl-style cross files ---------------------------------------------

enum class CrossType { bc, f2, riself, risib, dh, haploid };

struct RqtlOptions {
  std::string file;        // csv/csvr: the cross file; csvs/csvsr: the genotype file
  std::string phenotypes;  // csvs/csvsr: the phenotype file
  std::string format;      // csv, csvr, csvs, csvsr (empty: csv, or csvs with phenotypes)
  CrossType cross = CrossType::f2;
  std::vector<std::string> traits;  // empty: every numeric phenotype column
  bool kosambi = false;             // the map is a Kosambi map: convert to Haldane
};

ImportedData ImportRqtl(const RqtlOptions& options);

// ---- VCF/BCF with a pedigree, phenotypes and a map -------------------------

struct VcfOptions {
  std::string vcf, pedigree, phenotypes, map;
  std::vector<std::string> traits;    // empty: every numeric phenotype column
  std::vector<std::string> nuisance;  // numeric columns to take as classes
};

// True when this build reads VCF/BCF (htslib was found at configure time).
bool VcfSupported();
ImportedData ImportVcf(const VcfOptions& options);

// ---- Command line ------------------------------------------------------------

// The text of `morvane import --help`.
std::string ImportHelp();

// `morvane import ...` with argv[0] = "import". Prints what it did on con
// (errors too, with "nothing was written"). Returns the exit status.
int ImportMain(int argc, const char* const* argv, std::ostream& con);

}  // namespace morvane::import
