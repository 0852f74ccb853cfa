// The run context: every record a Morvane run shares, created once after the
// parameter file has been read and released when the run object goes away.
// Routines take Run& (or the records they need); there are no mutable globals.
//
// Numbering conventions: individual, marker and parent numbers stored in the
// records are 1-based with 0 meaning "none"; array indexes are 0-based.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "numlib/matrix.h"
#include "numlib/random.h"

namespace morvane {

inline constexpr const char* kVersion = "0.99130";
inline constexpr const char* kVersionDate = "16.FEB.2016";

// Parent designations in the second-parent column.
inline constexpr int kInbred = -1000;
inline constexpr int kSelfed = -777;
inline constexpr int kDoubledHaploid = -555;

// Compact per-genotype storage. Coded marker alleles (1..98, 99 missing, -1/-2
// null), consistency codes, phases, origins and flags all fit in one byte; the
// raw allele labels of the data file (before coding) need two.
using i8vector = std::vector<std::int8_t>;
using i16vector = std::vector<std::int16_t>;
using i8matrix = std::vector<i8vector>;
// Largest raw allele label a data file may use.
inline constexpr int kMaxAlleleLabel = 32767;

struct ModelIndicators {
  int indicQTL = 0;
  int indicFPM = 0;
  int indicTIM = 0;
};

// Run parameters and model-wide state. Fields set by a keyword bear its name.
struct RunParams {
  int n_individuals = 0;
  int n_phenotyped = -1;
  int n_founders = 0;
  ivector founder_list;
  int n_founder_alleles = 0;
  int n_base_families = 0;
  int n_cohorts = 0;
  ivector cohort_codes;
  ivector cohort_has_founders;
  int n_desc = 0;
  int n_descFP = 0;
  int inbred_population = 0;
  double max_generation = 0.0;
  ivector desc_list;
  int absorbFP = 0;
  int n_matings = 0;
  ivector descFP_list;
  int n_traits = 0;
  int ncolT = 0;
  ivector indiT;
  std::vector<std::string> namesT;
  int scaleT = 0;
  int n_nuisance = 0;
  int n_nuisance_levels = 0;
  imatrix indiN;  // [n_nuisance][n_traits]
  std::vector<std::string> namesN;
  ivector nuis_first_level;
  ivector nuis_last_level;
  dmatrix nuis_effects;  // [n_nuisance_levels][n_traits]; row 0 the overall mean
  ivector nuis_level_code;
  int pnt_ready = 0;
  ModelIndicators model;
  int addGENE = 0, domGENE = 0;
  int imp_effects = 0;
  int addFPM = 0, domFPM = 0;
  int maximQTL = 0, maximFPM = 0;
  double priorQTL = 0.0, priorFPM = 0.0, priorh2QTL = 0.3;
  int n_qtl = 0;
  int n_fpm = 0;
  int nchrom = 0;
  int markerblock = 2;
  // Threads of the marker phase blocks (keyword threads, option -t); 0: the
  // number of cores. Never more than the number of linkage groups are used.
  int threads = 0;
  int threads_option = 0;  // -t on the command line (overrides the keyword), 0: not given
  // Independent chains of the run (keyword chains, option --chains); 1: one
  // chain in the working directory itself.
  int chains = 1;
  int chains_option = 0;  // --chains on the command line (overrides the keyword), 0: not given
  int n_markers = 0;
  int max_alleles = 0;
  double MSegAlpha = 0.0;
  int MSegDelta = 0, DeleteDR = 0, DeleteNIPH = 0;
  double PrbHtzInb = 0.001;
  // Merged order of markers and QTL in the model: per slot (kind, index),
  // kind 0 QTL (index = slot), 1 marker; (-1, -1) unused. merged_pos holds
  // the genome coordinate of each slot, from which every recombination
  // fraction between merged loci is computed when needed (no square table).
  imatrix merged_loci;  // [n_markers + maximQTL][2]
  dvector merged_pos;   // [n_markers + maximQTL]
  // ln r and ln(1 - r) between slot s and s + 1, plain and as seen in a
  // SELFED plant (2r/(1+2r)), refreshed with the merged order: the gamete
  // log-probabilities read them instead of recomputing logarithms.
  dvector merged_lnr, merged_ln1r, merged_lnr_selfed, merged_ln1r_selfed;
  double genome_length = 0.0;
  int n_pos_ibd = -1;
  dvector pos_ibd;
  dmatrix trait_stats;  // [n_traits][4]: mean, variance, minimum, maximum
  dmatrix var_phen, var_err, var_err_inv;
  double logdet_var_err = 0.0;
  dmatrix var_err_postmean, var_qtl, var_tim, var_tim_dom, var_fpm;
  std::vector<dmatrix> var_nuis;  // 10 matrices
  dmatrix varPOA, varPOD, var_prior_imp;
  dvector mean_prior_mean, mean_prior_var;
  ivector qtl_order, qtl_rank;
  double loglik = 0.0, loglik_postmean = 0.0, deviance = 0.0, deviance_postmean = 0.0;
  int iteration = -1;
  int length = 0, thinning = 0, ess = 0, lengthUDMax = 0;
  int n_phase_samples = 0;
  int sibgramV = 0, FormatMCMC = 0, headerOUT = 0, writeNRM = 0, writeMSI = 0;
  int cm_datafile = 0;
  int lockMPhase = 0, anchorMarker = 0, skipSampleMarkers = 0, writeSIP = 0, nullalleleHidden = 0;
  std::string datafile, mapfile, fibdfile;
  std::string fixQTLpos, writeGTP, misvalT, nullalleleP, nullalleleC;
  double distanceQTLs = 0.0;
  int fewMeioses = 0;  // 1: a QTL run goes on with (almost) no plants with parents
  int maxnwrtNUI = 0;
  int n_wrtgtp = 0;
  ivector wrtgtp_list;
  int npos = 0, nind = 0, nanc = 0, inbred = 0;
  double FIBDthreshold = 0.9, PLinkSoft = -1.0;
};

struct IndivRecord {
  std::string name;
  int cohort = 0;
  int parent1 = 0;
  int parent2 = 0;
  int inbred_source = 0;
  int wrtgtp = 0;
  int first_nuisance = 0;
  int next_sib_p1 = 0, next_sib_p2 = 0;
  int first_child_p1 = 0, first_child_p2 = 0;
  int mating = 0;
  int FP = 0;
  int descFP_first = 0, desc_first = 0;
  ivector X_nuis;    // [n_nuisance]
  ivector y_status;  // [n_traits]: 1 observed, 0 missing, 9 no phenotype at all
  double inbreeding = 0.0;
  double generation = 0.0;
  dvector y, y_obs, y_hat, tim_effect, tim_dom_effect;  // [n_traits]
};

struct ChromRecord {
  std::string name;
  int included = 0;
  int n_loci = 0;
  double first_pos = 0.0, last_pos = 0.0;
  int first_marker = -1, last_marker = -1;
  double map_length = 0.0;
  double prior_mass = 0.0;
};

struct MarkerLocus {
  int merged_slot = -1;
  int group = -1;
  int n_alleles = 0;
  ivector allele_labels;  // [max_alleles]
  int has_putative_null = 0, has_confirmed_null = 0;
  std::string name;
  int is_snp = 0;
  double genome_pos = 0.0;
  dvector allele_freq;  // [max_alleles]
  double map_weight = 0.0;
  int excluded = 0;
  // Per individual [n_individuals]. allele1/allele2 hold the raw labels of
  // the data file until coding, hence two bytes; everything else one byte.
  i16vector allele1, allele2;
  i8vector orig_allele1, orig_allele2;
  i8vector heho, oric, phase1, phase2, locked, error_code;
  // Phase-orientation counters of the chain, allocated when counting starts
  // (empty before and in runs that never count).
  ivector phase_count, phase_index;
  imatrix haplo_counts;  // [5][n_individuals]
  // Counters of the recombination checks, per homologue (0 the allele from
  // the first parent, 1 the one from the second).
  int n_ungenotyped_founders = 0, n_genotyped_founders = 0;
  std::array<int, 2> im_parents{}, im_nonparents{};
  std::array<int, 2> rec_n{}, rec_obs_double{}, rec_obs_left{}, rec_obs_right{};
  std::array<double, 2> rec_exp_double{}, rec_exp_left{}, rec_exp_right{};
};

// Grandparental origins of the two gametes of every individual at one locus.
struct MarkerOrigins {
  i8vector gpo1, gpo2;
};

struct FinalProgRecord {
  int lp = 0, sp = 0;
  int lp_next = 0, sp_next = 0;
  ivector finals;  // [50], 1-based, 0-terminated
};

struct Boundaries {
  dvector upper_sd, lower_sd, upper_mean, lower_mean, upper_sd2, lower_sd2;  // [n_traits]
  double freq_upper = 0.95, freq_lower = 0.05;
};

// Founder identity-by-descent structure at one genome position (founder
// relationship file). Founder f (1-based in par.founder_list) owns the alleles
// 2(f-1) and 2(f-1)+1.
struct FIBDRecord {
  int ibd_chrom = -1;            // 0-based linkage group
  double ibd_position = -1.0;    // map position as in the file
  double ibd_diversity = -1.0;   // Simpson index of cluster or ancestor shares
  int ibd_n_groups = -1;
  ivector ibd_label;             // [2 * nind]
  dmatrix ibd_prob;              // [2 * nind][nanc], P-matrix mode
};

// One QTL slot. Slots are allocated once (maximQTL of them); a slot is free
// (status 0), in the model (1) or a fixed QTL of the IBD mode (2).
struct GeneRecord {
  int status = 0;
  int chrom = -1;        // 0-based linkage group; -1 when emptied
  double pos = -1000.0;  // genome coordinate (Morgan)
  int interval = -2;     // first marker of the group beyond pos
  int merged_slot = -1;
  int allele_model = 0;  // 0: two alleles (the only computed model)
  int n_genotypes = 4;
  int n_gtp_params = 4;
  dvector rec_marker;  // [n_markers]
  dvector rec_qtl;     // [maximQTL]
  dmatrix gtp_mean;    // [4][n_traits]: G0..G3
  dmatrix gtp_par;     // [4][n_traits]: m, a, d, i
  dmatrix allele_freq; // [founder cohorts][2]
  i8vector genotype;   // [n_individuals], ordered genotype 0..3
  std::array<ivector, 2> fpa;  // founder-allele label per haplotype
  std::array<i8vector, 2> gpo; // grandparental origin per gamete (0, 1, 9)
  ivector pqa;         // [n_founder_alleles]: QTL allele of each label
  int fibd_pos = -1;
  ivector cluster_of, cluster_allele, cluster_size, cluster_cohort;
};
// Backup of the discrete state of one QTL (copy_gene1).
struct GeneBackup {
  i8vector genotype;
  std::array<ivector, 2> fpa;
  std::array<i8vector, 2> gpo;
  ivector pqa;
  ivector cluster_of, cluster_allele, cluster_size, cluster_cohort;
};

// Relationship structures and work space of the infinitesimal model (defined
// by the polygenic room, created by SampleTIM(0)).
struct TimWork;
// Counters and writer state of the IBD mode (defined by the QTL room).
struct IbdWork;

// Counters of accepted proposals, printed by the acceptance monitor.
// acc_RJqtl, acc_RJfpm: death proposals, accepted deaths, birth proposals,
// accepted births. acc_pos: per move kind (0 Loc, 1 LocGtp, 2 LocGtpF,
// 3 ShRange, 4 LoRange, 5 P-Link) proposals, accepted, proposals into another
// interval, accepted into another interval. acc_PVqtl: additive proposals,
// accepted, dominance proposals, accepted.
struct AcceptCounters {
  long long acc_pos[6][4] = {};
  long long acc_RJqtl[4] = {};
  long long acc_RJfpm[4] = {};
  long long acc_PVqtl[4] = {};
};

// Once-per-run bookkeeping of the chain routines: the call counters of the
// running means (likelihood, predictions) and the once-only writer flags.
struct ChainState {
  double n_calc_likelihood = 0.0;
  double n_prediction = 0.0;
  bool extreme_header_written = false;
  bool sample_headers_written = false;
  bool viewer_exported = false;
  bool ess_absent_reported = false;  // the chain's re-read warns once about a missing "ess"
  bool length_bad_reported = false;  // ... and once per spell of a missing or bad "length"
  std::chrono::steady_clock::time_point started{};  // start of the chain, for the progress report
  bool progress_on_terminal = false;                 // progress went to a terminal (ends with a line feed)
  // The parameter file as the chain's length re-read last read it: its
  // identity (device, inode, size, modification and change times in ns) and
  // the lines found for "ess" and "length" (valueofsearchpattern results), so
  // that a file that has not changed since is not read again.
  struct ParFileSeen {
    bool valid = false;
    unsigned long long dev = 0, ino = 0;
    long long size = -1, mtime_ns = 0, ctime_ns = 0;
    int ess_found = -1, length_found = -1;
    std::string ess, length;
  } par_file;
  long long par_file_reads = 0;  // times the re-read actually read the file
};

// Work buffers of the nuisance effect sampler (per-level sums and record
// counts), kept in the run so that a sweep allocates nothing per level.
struct NuisanceWork {
  dvector sums;    // [levels * active traits]
  ivector counts;  // [levels]
  bool bound_warning_given = false;  // an out-of-range draw was reported
};

// Work arrays of the joint (multivariate) effect draws and the reversible
// jumps, sized once for maximQTL QTL (AllocMVarrays) and reused: R0 the
// inverse residual covariance, V0A/V0D the prior precisions of one QTL's
// effect vectors, X the design (phenotyped individuals x columns), Y their
// working phenotypes, XX = X'X, XRX the normal-equation matrix (then its
// inverse and Cholesky factor), XRy its right-hand side, CPM the posterior
// mean (then the draw), CPD standard normal deviates. The o/n variants hold
// the old and new model of a jump.
struct QtlMVWork {
  int max_columns = 0;  // columns per trait the arrays hold
  dmatrix R0, V0A, V0D, V0An, V0Dn, V0Ao, V0Do;
  dmatrix X, Y, XX;
  dmatrix XRX, XRXo, XRXn, G;
  dvector XRy, XRyo, XRyn, CPM, CPMo, CPMn, CPD;
  // Scratch of the inversions and factorisations of the QTL coefficients'
  // posterior and prior; they only grow.
  InvertScratch invert;
  dmatrix chol_backup;
  // Scratch of the per-QTL effect draw: T x T matrices and T-vectors.
  dmatrix eff_A, eff_Pa, eff_Pd;
  dvector eff_sa, eff_sd, eff_Ry, eff_mu, eff_z, eff_x;
  // Log penetrances of the origin and founder-allele samplers:
  // [individual * 4 + genotype], sized once.
  dvector penetrance;
  // Log penetrances of the absorbed final progeny of each mating under each
  // pair of parental genotypes: [mating * 16 + 4 g_first + g_second].
  dvector mating_penetrance;
  // Sweeps in a row each QTL slot has looked non-segregating among the
  // founders (HtrzFounders); empty until its mode 0.
  ivector HomF;
  // The allele-frequency draw found no mass between the bounds once
  // (reported once per gene set and run).
  bool freq_warning_given = false;
  // Position, frequencies and IBD position a move may have to restore (the
  // discrete state goes to tempgene).
  GeneRecord move_keep;
  // Step probabilities of the QTL sweep: birth and death.
  double pB = 0.4, pD = 0.4;
  // Founder-IBD clusters of the cluster-allele draw: per cluster the number
  // and the sorted list of its founders and their descendants (0-based).
  // The rows keep their capacity from sweep to sweep.
  ivector clus_count;
  imatrix clus_desc;
  // The P_Link move: founder-by-cluster descent matrices of the old and new
  // founder-IBD positions (A0, A1, softened S0, S1), the link probabilities
  // (old_given_new [K1][K0], new_given_old [K0][K1]), the allele
  // probabilities of each cluster (r0, r1 [K][2]), cluster weights, cluster
  // alleles, the founders' new clusters and the occupied clusters' share of
  // these. They only grow, so the move allocates nothing once they have
  // reached the largest position.
  struct PLinkWork {
    dmatrix A0, A1, S0, S1, old_given_new, new_given_old, r0, r1, rc;
    dvector w0, w1, wc;
    ivector a0, a1, ac, founder_cluster;
  } plink;
  // Cross-products X'X of the design columns of the genes in the model and
  // the overall mean, kept between proposals so that a jump adds or drops
  // one gene's columns instead of rebuilding the whole matrix. Indexed by
  // slot: column 0 the mean, 1 + per * s + a kind a of slot s ([stride *
  // stride]). geno[s] holds the genotype codes (over rows, the phenotyped
  // individuals) the products of slot s were built on; a slot whose codes
  // have changed since is brought up to date plant by plant. The entries are
  // sums of products of 0, 1 and -1, so they are exact.
  struct CrossProducts {
    int per = 0, slots = 0, stride = 0;
    ivector rows, scratch_rows;
    std::vector<std::vector<std::int8_t>> geno;
    std::vector<char> tracked;
    ivector tracked_list, model_cols;
    dvector xx;
  } cross;
  // The pedigree walk of LineageCarrierLogLik: per plant its children (both
  // gamete sides, compressed rows) and the matings it is a parent of, built
  // once per run; per plant the haplotypes that carry a label of the walk's
  // root, the walk's heap and a stamp per mating. They only grow.
  struct CarrierWalk {
    int plants = -1, matings = -1;
    bool ordered = false;  // every child after its parents
    ivector child_start, child_list, mating_start, mating_list;
    ivector mask, heap, seen, mating_stamp;
    int stamp = 0;
    int list_plant = -1, list_gene = -1;  // whose carriers `seen` holds, -1: none
  } carriers;
};

// The finite polygenic model's own state beside its genes (run.polygene):
// the backups, the work arrays of its joint effect draws and jumps (which
// also hold its segregation counters, HomF), its step probabilities and the
// cumulative genotype counts of "cumgtp.out". Created by InitFPM only when
// indicFPM != 0.
struct FpmWork {
  std::vector<GeneBackup> tempgene;
  QtlMVWork mv;
  // Per slot 3 * n_individuals counters (genotype 0, heterozygous, 3),
  // allocated only when "cumgtp.out" is written and only for present slots.
  std::vector<ivector> cum_genotype;
  double effectsMV = 1.0;
};

struct Run {
  RunParams par;
  std::vector<IndivRecord> obs;
  std::vector<ChromRecord> chr;
  std::vector<MarkerLocus> mrkrlcs;
  std::vector<MarkerOrigins> mrkrlcs2;
  std::vector<GeneRecord> gene;
  std::vector<GeneBackup> tempgene;
  // Genes of the finite polygenic model: GeneRecords without position,
  // merged locus or clusters. The vector holds the slots the chain has used
  // so far (it grows up to maximFPM), not maximFPM records.
  std::vector<GeneRecord> polygene;
  std::shared_ptr<FpmWork> fpm;
  // True while the QTL routines run on a gene set whose genes have no
  // position (the finite polygenic model): origins are then drawn from
  // Mendelian transmission, and positions, merged loci, markers and clusters
  // are left alone (see GeneSetScope).
  bool mendelian_gene_set = false;
  std::vector<FinalProgRecord> FinalProg;
  Boundaries boundary;
  i8matrix GPOarray0, GPOarray1;  // [n_markers + maximQTL][n_individuals]
  std::string PNTstring;
  double twinv[14] = {};
  std::vector<FIBDRecord> FIBD;  // [npos]
  dmatrix FIBDNRM, FIBDNRMi;     // [2 * nind]^2: founder relationship matrix and its inverse
  long long iseed = -123;
  int TIMnumrm = 0, REDprint = 0, VARgroup = 0, RJSdebug = 0, MRKdebug = 0;

  AcceptCounters acc;
  ChainState chain;
  NuisanceWork nuis_work;
  // Scratch of the marker-phase samplers (configuration lists, weights,
  // offspring lists), created by the marker room on first use so that a
  // sweep allocates nothing; its type belongs to that room.
  std::shared_ptr<void> marker_scratch;
  // Sweep-persistent state of the marker driver: 1 once the haplotype
  // statistics are closed or when the population is inbred.
  int EstimMHaplot = 0;
  std::shared_ptr<TimWork> tim;
  std::shared_ptr<IbdWork> ibd;
  QtlMVWork mv;
  // Joint effect draws (1) or per-QTL Gibbs draws (0); chosen when the QTL
  // model starts from the effect prior codes.
  double QTLeffectsMV = 1.0;
  Rng rng;

  // Console stream of the run (standard output unless a test sets another).
  std::ostream* console_output = &std::cout;
  std::ostream& con() { return *console_output; }

  std::string project_dirF;  // working directory
  std::string project_parF;  // parameter file name, relative to the working directory
  // A process of a parallel job other than the first prepares in a copy of
  // the run (see EnterJobDirectory): the run directory and its parameter
  // file. Empty otherwise.
  std::string job_run_dir, job_parameter_path;
  // Start of the run in the clock that stamps files (coarse real time, ns
  // since the epoch); a file not older than this was written by this run.
  // 0 before RunMorvane sets it.
  long long started_ns = 0;

  // Effective chain sizes handed to the run summary.
  std::vector<std::string> ECNames;
  ivector ECSizes;
  int ECCount = 0;

  // The parameter file: a name relative to the working directory, or an
  // absolute path as given on the command line.
  std::string parameter_path() const {
    return !project_parF.empty() && project_parF[0] == '/' ? project_parF : project_dirF + "/" + project_parF;
  }
  // Path of an output or log file in the working directory.
  std::string work_path(const std::string& name) const {
    return project_dirF.empty() ? name : project_dirF + "/" + name;
  }
};

// Creation of the records, with their sizes and initial values. Releasing
// them is the containers' own business (FreeGlobalVariables empties them all).
// The par arrays whose sizes the parameter reader fixes (indiT, namesT, indiN,
// namesN, the level bounds, the trait matrices and vectors, the merged-locus
// tables and the QTL order): everything zero, level bounds and merged loci -1.
void InitParArrays(RunParams& par);
// Linkage-group records from the indiC and mrkrC values.
void InitChrom(Run& run, const ivector& indiC, const ivector& mrkrC);
// Marker loci (n_markers > 0) and their grandparental origins (9).
void InitMarkers(Run& run, int n_markers, int max_alleles);
// Individuals with their per-trait and nuisance arrays, and GPOarray0/1 with
// n_markers + maximQTL rows (9).
void InitIndividuals(Run& run, int n_individuals, int n_traits, int n_nuisance, int n_markers, int maximQTL);
// The six per-trait bounds (n_traits > 0); the frequency margin is set by the
// parameter reader.
void InitBoundaries(Boundaries& boundary, int n_traits);
// Releases every record of the run (the run object stays usable).
void FreeGlobalVariables(Run& run);

}  // namespace morvane
