// The pedigree-viewer file "sibgram.ped": a header with the population
// settings, the pedigree with the nuisance and trait values of every
// individual, the linkage map, per locus the allele names, the legend of the
// consistency codes, and per locus the phased genotypes of all individuals
// with their consistency codes.
//
// In an inbred population the selfing and doubled-haploid steps are
// collapsed: a plant whose offspring include a selfed or doubled-haploid one
// is left out, and such offspring name the nearest written ancestors as their
// parents; a plant that is a parent of a written one is always written.
#pragma once

#include <string>
#include <vector>

#include "records/run.h"

namespace morvane {

inline constexpr const char* kSibGramFile = "sibgram.ped";

// The sections the IBD mode adds to the viewer file (NALLELES,
// FOUNDERALLELES, IBDPOSITIONS). The IBD mode fills this with its own
// counts; the texts are inserted as they are: header after the PLOIDY line,
// per_locus[m] after the ALLELENAMES line of marker m (0-based), per_group[g]
// after the loci of linkage group g (0-based). Absent entries add nothing.
// Founder counts and founder order in these sections must follow
// SibGramWritten: a founder left out of PEDIGREE (an inbred line represented
// by its selfed or doubled-haploid offspring) has no line to refer to.
struct SibGramIbdSections {
  std::string header;
  std::vector<std::string> per_locus;
  std::vector<std::string> per_group;
};

// Which individuals (0-based) the viewer file lists: all of them in an
// outbred population; the collapse above in an inbred one.
std::vector<bool> SibGramWritten(const Run& run);

// The header and the PEDIGREE section.
std::string SibGramPedigreeText(const Run& run, const SibGramIbdSections* ibd = nullptr);
// The linkage groups, the code legend and the ALLELES sections.
std::string SibGramMarkersText(const Run& run, const SibGramIbdSections* ibd = nullptr);

// Creates "sibgram.ped" in the working directory with the header and the
// pedigree (written whole, under a temporary name until complete).
void SibGramFilePedigree(const Run& run, const SibGramIbdSections* ibd = nullptr);
// Adds the marker sections to the "sibgram.ped" that SibGramFilePedigree
// wrote (the whole file is written again, so it is never left half done).
void SibGramFileMarkers(const Run& run, const SibGramIbdSections* ibd = nullptr);

// Checks sibgramV against the model when the parameters are read: the
// export before the chain (2) needs the marker coding of a QTL or IBD
// analysis. Throws FatalError with the reason.
void CheckSibGramSetting(int sibgramV, int indicQTL);

}  // namespace morvane
