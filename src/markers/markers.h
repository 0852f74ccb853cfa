// Marker preparation before the chain: allele coding and cleaning, null
// alleles, the segregation check with its consistency codes and reports, and
// the cleaned ("CM") copy of the data file.
//
// Individuals are addressed by their 0-based index in obs, loci by their
// 0-based index in mrkrlcs. Allele values in allele1/allele2: before coding the
// raw scores of the data-file reader (0 missing, -1 putative null, -2
// confirmed null, positive labels); after coding 1..n_alleles, 99 missing,
// -1/-2 null alleles until they are resolved. The null allele of a locus with
// null alleles is the last coded allele (label -1).
//
// Reports are appended to "marker.log" in the working directory (nothing is
// written there when REDprint is 1); "hiddenNullAlleles.csv" and
// "mconsistency.csv" are created anew. Fatal conditions throw FatalError.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "records/run.h"

namespace morvane {

inline constexpr const char* kMarkerLogName = "marker.log";
// Starts "marker.log" anew for this run; the previous run's log is kept as
// "marker.log.1" (one generation), so reruns do not grow it without bound.
void StartMarkerLog(Run& run);

// Acceptance and imputation thresholds of the segregation check.
inline constexpr double kSegAccept = 0.001;
inline constexpr double kSegImpute = 0.975;
inline constexpr double kSegImputeInbred = 0.51;

// ---- Allele coding and cleaning --------------------------------------------

// Codes every locus: distinct raw scores -> allele_labels (nulls together as
// one last allele, label -1), n_alleles, null flags, uniform allele_freq,
// coded genotypes (99 missing) copied to orig_allele1/2; prints the allele
// table. Excluded markers become monomorphic. Throws on more than 98 alleles,
// on a locus without any scored allele and on a negative score other than
// the null codes.
void CodeMarkerAlleles(Run& run);

// Deletes spurious null-allele genotypes (null with missing, double putative
// null) and orders every genotype: observed allele first, then null or missing.
void CleanSpuriousAlleles(Run& run);

// Screens homozygous parents with opposing homozygous offspring for hidden
// null alleles (threshold |nullalleleHidden|; positive turns them into null
// alleles, negative into missing genotypes); writes "hiddenNullAlleles.csv".
void ScreenHiddenSnpNullAlleles(Run& run);

// Lists the individual and, climbing through first and second parents, every
// ancestor whose genotype at the locus is homozygous, missing or holds a
// putative null. list receives 0-based indexes (each once); returns the count.
int FindHomozAncestors(const Run& run, int locus, int individual, std::vector<int>& list);

// Turns every genotype that still holds a putative null (-1) into missing
// (error_code 4). Returns the number converted.
int NullAllelesToHomozygotes(Run& run);

// Recodes every confirmed null (-2) as n_alleles + 1.
void UniformConNullAlleles(Run& run);

// Sets every genotype with exactly one missing allele to missing (error_code 5).
void DeletePartialGenotypes(Run& run);

// Text of a coded allele: nullalleleP for -1, nullalleleC for -2, "null" for
// the null allele (n_alleles + 1, or n_alleles at a locus with nulls), "-" for
// 99, "E" at an excluded marker, the nucleotide letter at SNP loci, else the
// label. Throws on a value outside these.
std::string StringMarkerAllele(const Run& run, int locus, int value);

// 1 when the individual is heterozygous (heho 1) at any marker first..last
// (0-based marker indexes, the marker-only form of the merged-locus range),
// else 0.
int CheckHtzInbred_M(const Run& run, int individual, int first, int last);

// ---- Segregation check -----------------------------------------------------

// Ordered-genotype transmission probability of child (c1, c2) from parents
// (p1a, p1b) and (p2a, p2b) with error rate alpha over n alleles. The child
// alleles are codes 1..n; parental alleles may be 99 (missing: averaged over
// all n codes). The _nullA form reads -1/-2 among all six alleles as the null
// allele n and averages every individual whose second allele is -1 over being
// (a, n) and (a, a). These are the plain enumerations; the check itself uses
// an equivalent factorised form.
double probaafromaaaa(int c1, int c2, int p1a, int p1b, int p2a, int p2b, int n, double alpha);
double probaafromGG(int c1, int c2, int p1a, int p1b, int p2a, int p2b, int n, double alpha);
double probaafromGG_nullA(int c1, int c2, int p1a, int p1b, int p2a, int p2b, int n, double alpha);

// Probability of each ordered genotype (a from the first, b from the second
// parent) of the individual given its parents, offspring and mates, with the
// current MSegAlpha. matrix receives n x n entries, row-major, index
// (a-1)*n + (b-1). A segregation-distortion line goes to the log.
void NeighborhoodSet(Run& run, int individual, int locus, std::vector<double>& matrix);

// A genotype completed by the segregation check, with the genotype and code
// it had before its completion.
struct Completion {
  int individual = -1;  // 0-based; -1 once the completion was deleted
  int allele1 = 99, allele2 = 99, code = -1;
};

// The completions standing after each stage, per locus; handed from stage to
// stage so that every stage can withdraw completions of earlier stages whose
// support is gone.
struct SegregationMemo {
  std::vector<std::vector<Completion>> loci;
};

// Segregation check of every locus. Stage 0 only reports (and maps confirmed
// nulls to allele n); stages 1 to 3 complete genotypes and delete the least
// probable inconsistent genotype one at a time, checking again after each
// deletion. Sets error_code of every genotype. At stages >= 1 every
// completion (of this stage, and of the earlier stages recorded in memo) is
// finally checked against the genotypes as they are after the deletions: a
// completion that they no longer force goes back to the genotype and code it
// had before. Cost: linear in individuals x loci for a fixed error rate (a
// deletion rechecks only the individuals whose neighbourhood it changes).
void MarkerSegregation(Run& run, int stage, SegregationMemo* memo = nullptr);

// ---- Reports ---------------------------------------------------------------

// Symbol of a consistency code (".", "&", "}", "]", "~", "-", "/", "{", "[",
// "#"); 'E' for any other value.
char MarkerCodeSymbol(int code);

// Code patterns and summaries in the log and "mconsistency.csv" (nothing when
// REDprint is 1).
void PrintMarkerErrors2FILE(Run& run);
// The "mconsistency.csv" content.
void WriteMarkerConsistency(const Run& run, std::ostream& os);

// Legend of the consistency codes: flag 0 the log form, flag 1 the
// ";"-comment form of the viewer file. The file form appends to path.
void PrintMarkerErrorsExplanation(std::ostream& os, int flag);
void PrintMarkerErrorsExplanation2FILE(const std::string& path, int flag);

// Size and checksum of a file's bytes (ok = false when it cannot be read).
struct DataFileStamp {
  bool ok = false;
  unsigned long long size = 0, checksum = 0;
  bool operator==(const DataFileStamp& o) const { return ok && o.ok && size == o.size && checksum == o.checksum; }
};
DataFileStamp StampOfFile(const std::string& path);
// The comment line that opens a cleaned data file: "; written from data file
// <source>: size <bytes> checksum <16 hex digits>".
std::string StampLine(const std::string& source, const DataFileStamp& st);
// Reads that line from the start of a cleaned data file; false when the file
// has none (written by an older run) or cannot be read.
bool ReadStamp(const std::string& cm_path, DataFileStamp& st);
// The last line of a complete cleaned copy. A copy without it was cut short
// (a killed run or a full disk while an older version wrote it) and is not
// used.
inline constexpr const char* kCleanedEndLine = "; end of cleaned data file";
bool HasCleanedEndLine(const std::string& cm_path);

// Writes "CM" + datafile into the working directory: a comment line with the
// size and checksum of the data file it was written from (when that file can
// be read), then each individual's pedigree, nuisance and trait text
// (PNTstring) followed by its cleaned marker scores.
void WriteScrutinizedDatafile(Run& run);
// The file content; throws when PNTstring does not hold every individual.
void WriteScrutinizedData(const Run& run, std::ostream& os);

// ---- Driver entry ----------------------------------------------------------

// Marker preparation and phase entry of the run driver. Mode 1: coding,
// cleaning, hidden nulls, the segregation stages and their reports, deletion
// of partial genotypes. Mode 2: first phases and origins, the parent and
// offspring phase decisions, recombination checks, locked phases, the
// closing steps (cleaned data file, release of the pedigree text). Mode 3, a
// chain sweep: the phase block sampler, the marker allele frequencies every
// 20th sweep, haplotype counts. Mode 4, the last sweep: the most probable
// haplotypes and their files. Any other mode is fatal.
void SampleMarkers(Run& run, int mode);

}  // namespace morvane
