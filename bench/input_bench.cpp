// Reading a large data file: 5,000 individuals in shuffled line order and
// 10,000 markers (20,000 allele columns a line), sorted into pedigree order
// and linked (child chains and descendant lists).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "input/input.h"
#include "records/run.h"

namespace {

constexpr int kIndividuals = 5000;
constexpr int kMarkers = 10000;
constexpr int kFounders = 200;

// Writes the data file once: founders, then three generations of crosses and
// selfings of the generation before, then all lines shuffled so that most
// offspring come before their parents.
struct DataFile {
  std::string dir;
  DataFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvane_input_bench_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::mt19937 gen(42);
    std::vector<int> gen_start = {0, kFounders, 1400, 3200, kIndividuals};
    std::vector<std::string> lines(kIndividuals);
    for (int g = 0; g + 1 < static_cast<int>(gen_start.size()); ++g)
      for (int i = gen_start[static_cast<size_t>(g)]; i < gen_start[static_cast<size_t>(g) + 1]; ++i) {
        std::string& l = lines[static_cast<size_t>(i)];
        l.append(std::to_string(g + 1)).append(" I").append(std::to_string(i));
        if (g == 0) {
          l.append(" 0 0");
        } else {
          const int lo = gen_start[static_cast<size_t>(g) - 1], hi = gen_start[static_cast<size_t>(g)];
          std::uniform_int_distribution<int> pick(lo, hi - 1);
          l.append(" I").append(std::to_string(pick(gen)));
          if (gen() % 10 == 0)
            l.append(" SELFED");
          else
            l.append(" I").append(std::to_string(pick(gen)));
        }
        l.append(" ").append(std::to_string(gen() % 3 + 1));  // nuisance
        l.append(" ").append(std::to_string(gen() % 1000));   // trait
        for (int m = 0; m < kMarkers; ++m) {
          l += ' ';
          l += static_cast<char>('1' + gen() % 4);
          l += ' ';
          l += static_cast<char>('1' + gen() % 4);
        }
      }
    std::shuffle(lines.begin(), lines.end(), gen);
    std::ofstream out(dir + "/big.dat");
    for (const auto& l : lines) out << l << '\n';
  }
  ~DataFile() { std::filesystem::remove_all(dir); }
};

const DataFile& data() {
  static DataFile file;
  return file;
}

void ReadSortLink(benchmark::State& state) {
  const std::string dir = data().dir;
  std::ostream null_stream(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<morvane::Run>();
    run->console_output = &null_stream;
    run->project_dirF = dir;
    run->REDprint = static_cast<int>(state.range(0));
    morvane::RunParams& par = run->par;
    par.datafile = "big.dat";
    par.n_individuals = kIndividuals;
    par.ncolT = 1;
    par.indiT = {1};
    par.n_traits = 1;
    par.n_nuisance = 2;
    par.indiN = {{0}, {1}};
    par.nchrom = 1;
    par.n_markers = kMarkers;
    par.n_cohorts = 4;
    par.n_base_families = 1;
    par.nullalleleP = "$";
    par.nullalleleC = "$$";
    par.writeGTP = "NONE";
    morvane::InitChrom(*run, {1}, {kMarkers});
    morvane::InitIndividuals(*run, kIndividuals, 1, 2, 0, 0);
    // Only the allele arrays that reading fills.
    run->mrkrlcs.resize(kMarkers);
    for (auto& m : run->mrkrlcs) {
      m.allele1.assign(kIndividuals, 0);
      m.allele2.assign(kIndividuals, 0);
    }
    state.ResumeTiming();

    morvane::ReadIndividuals(*run);
    morvane::IdentifyProgeny(*run);
    morvane::find_desc(*run);
    benchmark::DoNotOptimize(run->par.desc_list.data());

    state.PauseTiming();
    state.counters["n_desc"] = run->par.n_desc;
    run.reset();
    state.ResumeTiming();
  }
}

}  // namespace

// Argument: REDprint (1 reduced printing, 0 with the descendant listing in
// "check.log").
BENCHMARK(ReadSortLink)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
