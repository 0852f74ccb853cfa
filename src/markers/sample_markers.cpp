// Entry of the run driver into the marker preparation.
#include <algorithm>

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
  if (run.par.lockMPhase == 2 && !run.par.inbred_population) ReadLockedMarkerPhases(run);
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
  PrintLinkageMap(run);
  SetHtrzMarker(run);
  SetOricMarker(run);
  IniPhasMarker(run);
  SetGPOriginMarker(run);
  if (full) PrintSIPpopulation(run, 1);
  PhasePrep prep;
  prep.off.build(run);
  BuildGPOsignal(run, prep, 0);
  if (full) PrintGPOsignal(run, prep, 0);
  SampleMarkerPhasesParents(run, prep, 0);
  if (full) PrintSIPpopulation(run, 2);
  UpdateAmbiguousPhasesOffspring(run, prep, 0);
  if (full) PrintSIPpopulation(run, 3);
  BuildGPOsignal(run, prep, 1);
  if (full) PrintGPOsignal(run, prep, 1);
  SampleMarkerPhasesParents(run, prep, 1);
  if (full) PrintSIPpopulation(run, 4);
  BuildGPOsignal(run, prep, 2);
  if (full) PrintGPOsignal(run, prep, 2);
  UpdateAmbiguousPhasesOffspring(run, prep, 1);
  prep.GPOsignal = i8matrix();
  if (full) PrintSIPpopulation(run, 5);
  for (int r = 0; r < 100; ++r) SampleMarkerPhases(run);
  PrintPedMarkerPhases2FILE(run, 0);
  if (run.par.DeleteNIPH != 0) DeleteNIPhases(run);
  if (full) PrintSIPpopulation(run, 6);
  PrintSIPpopulation(run, -1);
  DoubleRecombinants dr;
  ObsExpRecombinants(run, dr);
  DoubleRecombinantsFourLoci(run);
  DoubleAmbiguousRecombinantsFourLoci(run);
  PrintMarkerMeioses(run);
  if (run.par.DeleteDR > 0) {
    DeleteDoubleRecombinants(run, dr);
    SetOricMarker(run);
    SetGPOriginMarker(run);
    PrintPedMarkerPhases2FILE(run, 1);
  }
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
      if ((run.par.iteration + 1) % 20 == 0) SampleMarkerAlleleFreq(run);
      // The haplotype counts are taken at the sweeps whose samples are
      // written: the same posterior means at a fraction of the cost.
      if (run.EstimMHaplot == 0 && (run.par.iteration + 1) % std::max(1, run.par.thinning) == 0)
        CountMarkerHaplotypes(run);
      return;
    case 4:
      if (run.EstimMHaplot != 0) return;
      if (run.REDprint == 0) PrintProbMarkerHaplotypes2FILE(run);
      PrintSIPpopulation(run, -2);
      CountMarkerHaplotypes(run);
      LockedPhases(run);
      ++run.EstimMHaplot;
      return;
    default:
      fatal("\nerror 'sample_marker()' option =%d", mode);
  }
}

}  // namespace morvane
