// The effect sampler runs every sweep on variables with many levels: the
// memory it allocates per call must not grow with the number of levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>

#include "fixture.h"
#include "nuisance/nuisance.h"

namespace {
// Allocations counted while `counting` is set (the tests are single-threaded).
bool counting = false;
long allocations = 0;
}  // namespace

// The replacement pair below is malloc/free on both sides; g++ cannot see
// that through the inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace morvane {
namespace {

// Allocations of one SampleNuisance call (after a first call that sizes the
// work buffers) on a variable with n_levels levels of 5 records each.
long AllocationsOfOneCall(int n_levels, int random) {
  morvane::Run run;
  std::ostringstream con;
  const int n = 5 * n_levels;
  fixture::SetUpRun(run, con, n, 2, {random});
  for (int i = 0; i < n; ++i) {
    run.obs[i].X_nuis[1] = 1 + i % n_levels;
    fixture::SetPhenotype(run.obs[i], 0, (i * 7) % 11);
    fixture::SetPhenotype(run.obs[i], 1, (i * 5) % 13 + 0.5 * (i % 3));
  }
  InitNuisanceVariables(run);
  SampleNuisance(run, 1, 0, random);
  allocations = 0;
  counting = true;
  SampleNuisance(run, 1, 0, random);
  counting = false;
  return allocations;
}

TEST(SampleNuisance, AllocationsDoNotGrowWithTheNumberOfLevels) {
  for (int random : {0, 1}) {
    const long few = AllocationsOfOneCall(4, random);
    const long many = AllocationsOfOneCall(400, random);
    EXPECT_EQ(many, few) << "random " << random;
  }
}

}  // namespace
}  // namespace morvane
