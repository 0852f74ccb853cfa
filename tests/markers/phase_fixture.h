// Phased marker state for the tests of the recombination checks, locked
// phases and phase reports: a MarkerCase whose scores are coded (mode 1) and
// whose heterozygosity, traceability, first phases and origins are set, with
// helpers to set phases by hand and recompute the origins.
#pragma once

#include <string>
#include <vector>

#include "marker_fixture.h"
#include "markers/markers.h"
#include "markers/phases.h"

namespace morvane::test {

// Creates the phase, origin and merged-slot state the data-file reader and
// the record set-up leave for the marker preparation.
inline void complete_phase_state(Run& run) {
  const size_t n = run.obs.size();
  const size_t nm = run.mrkrlcs.size();
  for (MarkerLocus& L : run.mrkrlcs) {
    for (i8vector* v : {&L.phase1, &L.phase2, &L.locked}) v->assign(n, 0);
    L.oric.assign(n, -1);
  }
  MarkerOrigins o;
  o.gpo1.assign(n, 9);
  o.gpo2.assign(n, 9);
  run.mrkrlcs2.assign(nm, o);
  run.GPOarray0.assign(nm, i8vector(n, 9));
  run.GPOarray1 = run.GPOarray0;
  run.par.merged_loci.assign(nm, ivector{-1, -1});
  run.par.merged_pos.assign(nm, 0.0);
  MergeGpvec(run);
}

// Heterozygosity, traceability, first phases and origins as mode 2 sets
// them before any phase is sampled.
inline void first_phases(Run& run) {
  SetHtrzMarker(run);
  SetOricMarker(run);
  IniPhasMarker(run);
  SetGPOriginMarker(run);
}

struct PhaseCase : MarkerCase {
  PhaseCase(const std::vector<PedLine>& lines, int n_markers) : MarkerCase(lines, n_markers) {
    complete_phase_state(run);
  }
  // Mode 1 and the first phases.
  void prepare() {
    SampleMarkers(run, 1);
    first_phases(run);
  }
  // Sets the phases of an individual at every marker from "a|b" pairs given
  // as coded alleles, then recomputes every origin.
  void set_phases(const std::string& who, const std::vector<std::pair<int, int>>& phases) {
    const auto i = static_cast<size_t>(index(who));
    for (size_t k = 0; k < phases.size(); ++k) {
      run.mrkrlcs[k].phase1[i] = static_cast<std::int8_t>(phases[k].first);
      run.mrkrlcs[k].phase2[i] = static_cast<std::int8_t>(phases[k].second);
    }
    SetGPOriginMarker(run);
  }
  int gpo(int m, const std::string& who, int h) const {
    const auto i = static_cast<size_t>(index(who));
    return h == 0 ? run.mrkrlcs2[static_cast<size_t>(m)].gpo1[i] : run.mrkrlcs2[static_cast<size_t>(m)].gpo2[i];
  }
  std::pair<int, int> phase(int m, const std::string& who) const {
    const auto i = static_cast<size_t>(index(who));
    return {locus(m).phase1[i], locus(m).phase2[i]};
  }
  void place(const std::vector<double>& genome_pos) {
    for (size_t k = 0; k < genome_pos.size(); ++k) run.mrkrlcs[k].genome_pos = genome_pos[k];
  }
};

}  // namespace morvane::test
