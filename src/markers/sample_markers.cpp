// Entry of the run driver into the marker preparation.
#include "markers/markers.h"
#include "markers/phases.h"
#include "numlib/format.h"

namespace morvane {

namespace {

// Mode 1: coding, cleaning and the segregation stages, once before the chain.
void PrepareMarkers(Run& run) {
  CodeMarkerAlleles(run);
  CleanSpuriousAlleles(run);
  if (run.par.nullalleleHidden != 0) ScreenHiddenSnpNullAlleles(run);
  if (run.par.cm_datafile != 1) {
    SegregationMemo completions;
    MarkerSegregation(run, 0, &completions);
    MarkerSegregation(run, 1, &completions);
    if (run.par.MSegAlpha > 0.0) {
      run.par.MSegAlpha = 0.0;
      MarkerSegregation(run, 2, &completions);
      UniformConNullAlleles(run);
    }
    if (NullAllelesToHomozygotes(run) > 0) MarkerSegregation(run, 3, &completions);
    if (run.REDprint != 1) PrintMarkerErrors2FILE(run);
  }
  DeletePartialGenotypes(run);
}

// Mode 2: merged loci, first phases and origins, parent phases from their
// offspring, ambiguous offspring phases, 100 block-sampler rounds, the
// recombination checks and the cleaned data file.
void PreparePhases(Run& run) {
  const bool full = run.REDprint == 0;
  cal_rrates(run);
  create_qtl_order_index(run);
  MergeGpvec(run);
  rec_m_qtl(run);
  SetHtrzMarker(run);
  SetOricMarker(run);
  IniPhasMarker(run);
  SetGPOriginMarker(run);
  PhasePrep prep;
  prep.off.build(run);
  BuildGPOsignal(run, prep, 0);
  SampleMarkerPhasesParents(run, prep, 0);
  UpdateAmbiguousPhasesOffspring(run, prep, 0);
  BuildGPOsignal(run, prep, 1);
  SampleMarkerPhasesParents(run, prep, 1);
  BuildGPOsignal(run, prep, 2);
  UpdateAmbiguousPhasesOffspring(run, prep, 1);
  prep.GPOsignal = i8matrix();
  (void)full;
  for (int r = 0; r < 100; ++r) SampleMarkerPhases(run);
  if (run.par.DeleteNIPH != 0) DeleteNIPhases(run);
}

// The closing steps of mode 2 that belong to this room; the phase
// preparation runs before them.
void FinishMarkerPreparation(Run& run) {
  if (run.par.cm_datafile != 1) WriteScrutinizedDatafile(run);
  if (run.par.sibgramV == 0 && run.par.pnt_ready) {
    run.PNTstring = std::string();
    run.par.pnt_ready = 0;
  }
}

}  // namespace

void SampleMarkers(Run& run, int mode) {
  if (run.par.inbred_population) run.EstimMHaplot = 1;
  if (run.par.iteration == 0 && run.EstimMHaplot != 0) ResetCountPhases(run);
  switch (mode) {
    case 1:
      PrepareMarkers(run);
      return;
    case 2:
      PreparePhases(run);
      FinishMarkerPreparation(run);
      return;
    case 3:
      if (run.MRKdebug != 1) SampleMarkerPhases(run);
      return;
    case 4:
      if (run.EstimMHaplot != 0) return;
      ++run.EstimMHaplot;
      return;
    default:
      fatal("\nerror 'sample_marker()' option =%d", mode);
  }
}

}  // namespace morvane
