// Several independent chains of one run. The inputs are read and the marker
// checks run once; every chain then starts from the same cleaned data in its
// own child process (a copy of the prepared run), with its own seed and its
// own directory RUN/chain<k>, and the post-processing pools the chains.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/run.h"

namespace morvane {

// The number of chains of --chains (1 to 1024); throws FatalError otherwise.
int ParseChainCount(const std::string& value);

// Chains of the run: --chains, else the keyword chains.
int ChainCount(const Run& run);

// Directory of chain k (1-based) under the run directory.
std::string ChainDirectory(const std::string& run_dir, int k);

// Runs ChainCount(run) chains, at most as many at a time as there are cores,
// each with its predictions, effective sizes and run summary, then releases
// the records, prints the closing lines and runs the pooled post-processing.
// A chain that fails stops the others; the message names the chain. Returns
// the exit status 0.
int RunSeveralChains(Run& run, const std::string& start);

// Seeds chain k's generator from one number of the run's generator (drawn
// once for all chains) and k, so the chains differ and each repeats.
void SeedChain(Run& run, std::uint32_t base, int k);

}  // namespace morvane
