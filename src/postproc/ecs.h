// Effective sample sizes for the running chain. The chain driver calls these
// on the genpar.out written so far; they read the file, drop the burn-in and
// estimate the effective sample size of every varying column.
#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace morvane {

// Smallest effective sample size over the columns of dir/genpar.out (after
// burn-in), with the ESS table printed on con. Returns -1 when some column's
// autocorrelations do not die out within half the retained rows ("insufficient
// length": the chain should be doubled), 1000000 when no column varies.
// Fewer than 100 rows also count as insufficient length (-1). Throws
// FatalError when genpar.out is missing or malformed.
int MorvaneECS(int n_traits, const std::string& dir, std::ostream& con = std::cout);

// The same without the table: names and sizes receive, for every column that
// varies, its name (at most 9 characters) and its ESS (-1 when the estimate
// failed). Returns the number of columns listed.
int MorvaneECS2(int n_traits, std::vector<std::string>& names, std::vector<int>& sizes, const std::string& dir,
                std::ostream& con = std::cout);

}  // namespace morvane
