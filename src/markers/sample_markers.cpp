// Entry of the run driver into the marker preparation.
#include "markers/markers.h"
#include "numlib/format.h"

namespace morvane {

namespace {

// Mode 1: coding, cleaning and the segregation stages, once before the chain.
void PrepareMarkers(Run& run) {
  CodeMarkerAlleles(run);
  CleanSpuriousAlleles(run);
  if (run.par.nullalleleHidden != 0) ScreenHiddenSnpNullAlleles(run);
  if (run.par.cm_datafile != 1) {
    MarkerSegregation(run, 0);
    MarkerSegregation(run, 1);
    if (run.par.MSegAlpha > 0.0) {
      run.par.MSegAlpha = 0.0;
      MarkerSegregation(run, 2);
      UniformConNullAlleles(run);
    }
    if (NullAllelesToHomozygotes(run) > 0) MarkerSegregation(run, 3);
    if (run.REDprint != 1) PrintMarkerErrors2FILE(run);
  }
  DeletePartialGenotypes(run);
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
  switch (mode) {
    case 1:
      PrepareMarkers(run);
      return;
    case 2:
      FinishMarkerPreparation(run);
      return;
    case 3:
    case 4:
      return;
    default:
      fatal("\nerror 'sample_marker()' option =%d", mode);
  }
}

}  // namespace morvane
