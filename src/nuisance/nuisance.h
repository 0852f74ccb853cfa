// Nuisance part of the model: overall mean, fixed and random nuisance effects,
// their variance components and the residual (co)variance matrix R.
//
// Every routine keeps the invariant that obs[i].y (the working phenotype)
// equals the centred (and possibly scaled) phenotype minus all current
// effects: a sampler adds back the effects it redraws, draws, and subtracts
// the new values.
#pragma once

#include <ostream>

#include "numlib/matrix.h"
#include "records/run.h"

namespace morvane {

// At most this many nuisance variables can be random (have a variance component).
inline constexpr int kMaxVarComponents = 10;

// Creates par.nuis_effects (levels x traits, zero) and par.nuis_level_code
// (-1); does nothing for 0 levels.
void InitNuisanceEffects(RunParams& par, int n_levels, int n_traits);

// Set-up of the nuisance model before the chain: level numbering, trait
// statistics, centring and optional scaling, starting values of R, of the
// variance components and of the QTL/FPM/TIM variances, the nuisance table,
// the overall-mean prior and the trait bounds. Prints its report on the
// console; stops with FatalError on bad class codes, an indicator value 2 or
// more than ten random variables.
void InitNuisanceVariables(Run& run);

// Gibbs draw of the effects of nuisance variable k (0 = overall mean). w is
// the index of its variance component, used when random is 1.
void SampleNuisance(Run& run, int k, int w, int random);

// Draws the variance component w of the random nuisance variable k.
void SampleVarR(Run& run, int k, int w);

// Draws the residual (co)variance matrix R and updates its inverse and log
// determinant.
void SampleVarERR(Run& run);

// Draws out (n x n) from a Wishart distribution with scale S and df + 1
// degrees of freedom (Bartlett decomposition). Returns 0 on success, 1 when S
// cannot be factorised even after inflating its diagonal; messages go to os.
int Wishart(Rng& rng, std::ostream& os, const dmatrix& S, dmatrix& out, int n, int df);

// One nuisance update of a chain sweep: the effects of every nuisance variable
// in the model (with the variance components of the random ones), then R, the
// likelihood, the predictions and the missing phenotypes.
void SweepNuisance(Run& run);

// An observed value of trait t on the chain's scale (centred and divided by
// the phenotypic standard deviation when scaleT is 1, else as observed).
double ChainScale(const RunParams& par, int t, double value);

// Bound of the fixed nuisance effects of trait t other than the overall mean:
// the observed range (maximum - minimum) of the trait on the chain's scale.
// A draw beyond +-range (or an overall mean outside the observed minimum and
// maximum) is undone, with one console warning per run.
double NuisanceEffectRange(const RunParams& par, int t);

// Per-variable summaries of the model indicators indiN[k][*].
bool NuisanceInModel(const RunParams& par, int k);   // some indicator >= 0
bool NuisanceIsRandom(const RunParams& par, int k);  // some indicator >= 1

}  // namespace morvane
