// Data input: the map file, the data file, the pedigree links and descendant
// lists, and the founder relationship files. Every routine works on the run
// context, whose records the parameter reader has sized (chr from nchrom,
// mrkrlcs from n_markers, obs from n_individuals with their per-trait and
// nuisance arrays). Input files are read from the working directory
// (run.work_path); logs are written there too. Errors throw FatalError with
// the text the user reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/run.h"

namespace morvane {

// ---- Map file -------------------------------------------------------------

// Reads par.mapfile into chr and mrkrlcs: names, genome coordinates
// (100 * group number + position in Morgan), exclusion of markers by weight 0,
// normalised prior masses of the marker intervals and groups, and
// par.genome_length. map_summary receives the mean distance between
// consecutive stored markers (Morgan) and the number of such distances.
void ReadMap(Run& run, double map_summary[2]);

// Fills the proposal window table twinv from the mean marker distance; with
// maximQTL > 0 it appends the table to "check.log".
void WindowSamplingMap(Run& run, const double map_summary[2]);

// ---- Data file -------------------------------------------------------------

// Reads the data file (par.datafile) into obs and the allele arrays of
// mrkrlcs, in pedigree order (parents before offspring), and sets the
// founders, generation coefficients, cohorts, the genotype-output list and
// PNTstring.
void ReadIndividuals(Run& run);

// One console warning per plant coded SELFED, INBRED or DBHPLD (expected to
// be homozygous) that is heterozygous at 2 or more and at more than 5% of its
// scored markers, naming the likely coding. Returns the number of warnings.
// Called at the end of ReadIndividuals.
int WarnHeterozygousInbreds(Run& run);

// Puts parents before their offspring. lines are the cleaned data lines in
// file order; order receives the 1-based file line of each sorted position.
// Writes "pedsort.log" and, when the file order was not sorted, "morvane.sort".
// Returns 0; a pedigree error (unknown parent, single known parent,
// designation as first parent, too long name, cycle) throws FatalError.
// line_no, when given, holds the file's line number of every cleaned line,
// so that messages name the line as an editor shows it.
int BufferSortPedigree(Run& run, const std::vector<std::string_view>& lines, int count, ivector& order,
                       const std::vector<int>* line_no = nullptr);

// What a data line with the wrong number of items probably has wrong: names
// in literal quotes, a header row (first_line: the first data line of the
// file), a decimal comma, a name written with a blank, or columns missing;
// with the count the layout asks for (4 + ncolN + ncolT + 2 x loci).
std::string ColumnCountHint(std::string_view line, int found, int expected, int ncolN, int ncolT, int loci,
                            bool first_line);
// The same with the counts of the run's parameters and linkage groups.
std::string ColumnCountHint(const Run& run, std::string_view line, int found, int expected, bool first_line = false);

// The hint for a data line with an item in literal quotes, or (first_line)
// a header row: a first item that is no cohort code. Empty when neither.
std::string QuoteOrHeaderHint(std::string_view line, bool first_line);

// Sorting core on parent indexes: p1[i], p2[i] are the 0-based lines of the
// parents of line i, -1 for none. order receives 0-based lines in sorted
// order: the order of the move-and-restart sort (when the line at position h
// has a first parent further down, that parent moves up to h, else the same
// for the second parent, else h advances), computed in linear time. Returns
// true; on a cycle returns false and cycle receives its lines, each a parent
// of the one before it, the first a parent of the last.
bool pedigree_order(const ivector& p1, const ivector& p2, ivector& order, ivector& cycle);

// Checks a pair of parent texts (unknown already written "0") of the plant on
// data-file line `line`. Returns 0 when valid, else 1, 2 or 3 with the error
// text in message.
int VerifySingleParentKnown(int line, std::string_view name, std::string_view parent1, std::string_view parent2,
                            std::string& message);

// Builds PNTstring from the first `columns` items of every line, in sorted
// order: each item right-aligned to the widest entry of its column and
// followed by " \t", the last of a line by " \n". Sets par.pnt_ready.
void StringPedNuisTrait(Run& run, const std::vector<std::string_view>& lines, const ivector& order, int columns);
void InitPNTstring(Run& run, size_t size);
void AddPNTstring(Run& run, size_t position, std::string_view text);
void FreePNTstring(Run& run);

// Orders the cohort codes (cohorts with founders first, each group
// ascending), replaces obs[].cohort by the 1-based cohort number and sets
// cohort_has_founders. Needs the arrays of Initlcohort.
void Setlcohort(Run& run);

void InitFounder(RunParams& par, int n_founders);
void Initlwrtgtp(RunParams& par, int n_wrtgtp);
void Initlcohort(RunParams& par, int n_cohorts);

// ---- Pedigree structure ----------------------------------------------------

// Child and sibling links of every individual; with absorbFP also the
// absorbed final progeny (FP), their matings (FinalProg, par.n_matings) and
// the mating links. Starts "check.log" of the run (unless REDprint).
void IdentifyProgeny(Run& run);

// Descendant lists (desc_list, desc_first) and, with absorption, the lists of
// matings below each individual (descFP_list, descFP_first). Appends the
// lists to "check.log" (unless REDprint) and "descFP.log".
void find_desc(Run& run);

void InitDescendants(RunParams& par, int n_desc, int n_descFP);
void InitFPMating(Run& run, int n_individuals, int n_slots);
void FreeFPMating(Run& run);

// ---- Founder relationship files -------------------------------------------

// Reads par.fibdfile (threshold-cluster mode, or P-matrix mode when
// FIBDthreshold is 2) into FIBD, and the founder relationship matrix from
// "PED" + fibdfile when that file exists (else 2 I) into FIBDNRM, with its
// inverse in FIBDNRMi.
void ReadFIBD(Run& run);

// Reads the prior relationship file at path into FIBDNRM.
void ReadFIBD_PED(Run& run, const std::string& path);

void InitFIBD(Run& run, int npos, int n_alleles, int nanc, int pmatrix_mode);
void FreeFIBD(Run& run);

}  // namespace morvane
