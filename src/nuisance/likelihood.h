// Likelihood of the current state, running means of the likelihood, deviance,
// R and the predicted phenotypes, augmentation of missing phenotypes, the
// extreme-residual log and the predictions file.
#pragma once

#include "records/run.h"

namespace morvane {

// Log-likelihood of the current residuals under R; updates loglik, deviance
// and the running means loglik_postmean, deviance_postmean, var_err_postmean.
void CalcLikelihood(Run& run);

// Fitted value of trait t of one individual under the current state, on the
// chain's scale: overall mean, the effects of the individual's nuisance
// classes and the genetic terms of the active models. For a phenotyped
// individual it equals its (centred, scaled) phenotype minus its residual y.
double FittedValue(const Run& run, const IndivRecord& ind, int t);

// Updates the running mean y_hat of every individual's fitted value (every
// term of the model, see FittedValue); individuals without a phenotype get
// the overall mean plus their genetic terms.
void PredictionPhenotype(Run& run);

// Draws every missing trait value (y_status 0) from its residual distribution
// given the individual's observed traits.
void AugmentPhenotypes(Run& run);

// Appends the individuals whose residual exceeds 3 phenotypic standard
// deviations to "extremeP.log" (with a header on the first call of the run).
void ExtremeResiduals(Run& run);

// Writes "prediction.csv" (single-trait runs outside IBD mode): fit summary
// with DIC and one line of observed and predicted phenotype per individual
// (the prediction on the observed scale, also after scaleT; "NA" as observed
// value of an individual without phenotype). The fit at the posterior mean
// is taken over the observed values.
void WritePredictions(Run& run);

}  // namespace morvane
