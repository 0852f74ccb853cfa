// Gene sets. The QTL routines (origins, founder alleles, frequencies,
// effects, jumps, the sign switch) work on "the current gene set": run.gene,
// run.tempgene, run.mv, the counters par.n_qtl, par.maximQTL (slot limit),
// par.priorQTL, the prior codes addGENE/domGENE, the genetic (co)variance
// par.var_qtl and the jump counters acc_RJqtl. GeneSetScope makes the genes
// of the finite polygenic model the current set for its lifetime by swapping
// those fields with the FPM's own (run.polygene, run.fpm, n_fpm, maximFPM,
// priorFPM, addFPM/domFPM, var_fpm, acc_RJfpm), and raises
// run.mendelian_gene_set: those genes have no position, so origins follow
// Mendelian transmission and positions, merged loci, markers and founder-IBD
// clusters are not touched. The swap moves vector handles only (no copies).
#pragma once

#include <utility>

#include "numlib/format.h"
#include "records/run.h"

namespace morvane {

// Whether phenotypes enter the gene samplers: some gene model (QTL analysis or
// finite polygenic model) is fitted. The IBD mode (indicQTL 2) samples its
// fixed QTL without phenotypes.
inline bool GenePhenotypesUsed(const RunParams& par) {
  return par.model.indicQTL == 1 || par.model.indicFPM != 0;
}

class GeneSetScope {
 public:
  explicit GeneSetScope(Run& run) : run_(run) {
    if (run.mendelian_gene_set || !run.fpm)
      fatal("\nERROR: the finite polygenic model's gene set is already current or was never created");
    Swap();
    run_.mendelian_gene_set = true;
  }
  ~GeneSetScope() {
    Swap();
    run_.mendelian_gene_set = false;
  }
  GeneSetScope(const GeneSetScope&) = delete;
  GeneSetScope& operator=(const GeneSetScope&) = delete;

 private:
  void Swap() {
    RunParams& par = run_.par;
    FpmWork& f = *run_.fpm;
    std::swap(run_.gene, run_.polygene);
    std::swap(run_.tempgene, f.tempgene);
    std::swap(run_.mv, f.mv);
    std::swap(run_.QTLeffectsMV, f.effectsMV);
    std::swap(par.n_qtl, par.n_fpm);
    std::swap(par.maximQTL, par.maximFPM);
    std::swap(par.priorQTL, par.priorFPM);
    std::swap(par.addGENE, par.addFPM);
    std::swap(par.domGENE, par.domFPM);
    std::swap(par.var_qtl, par.var_fpm);
    for (int i = 0; i < 4; ++i) std::swap(run_.acc.acc_RJqtl[i], run_.acc.acc_RJfpm[i]);
  }
  Run& run_;
};

}  // namespace morvane
