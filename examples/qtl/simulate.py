#!/usr/bin/env python3
"""Simulate the QTL-mapping example: a plant pedigree with markers and one trait.

    python3 simulate.py            # writes plants.dat and plants.map here

Pedigree (all plants carry marker scores and a phenotype):
  generation 0   8 unrelated outbred founders P1..P8
  generation 1   4 full-sib families of 40 plants: P1xP2 (A), P3xP4 (B),
                 P5xP6 (C), P7xP8 (D)
  generation 2   3 full-sib families of 40 plants from crosses between
                 generation-1 plants: AxC (E), BxD (F), AxD (G)
  generation 3   30 plants from one generation of selfing of plant E01 (S)
                 and 30 doubled haploids of plant F01 (H)

Genome: three linkage groups of 10 markers, 8-12 cM apart, four alleles per
marker, about 3 % missing scores. Crossovers follow a Poisson process along
each group (the Haldane map function).

Trait: plant height = mean + QTL1 + QTL2 + normal residual. Each QTL has two
alleles, Q and q, each founder chromosome carries Q with frequency 1/2
(exactly 8 of the 16 founder chromosomes), and the genotypic values are +a
(QQ), 0 (Qq) and -a (qq): additive, no dominance. LG3 holds no QTL.

The script prints the true QTL and the share of the phenotypic variance each
one explains in the simulated plants. The seed is fixed, so every run writes
the same files.
"""

import random

SEED = 20240817
MEAN = 50.0  # trait mean (cm)
SD_RESIDUAL = 4.0  # residual standard deviation (cm)
MISSING_SCORE = 0.03  # fraction of marker genotypes that are not scored
N_ALLELES = 4
GROUPS = ["LG1", "LG2", "LG3"]
MARKERS_PER_GROUP = 10
# The true QTL: (group, position in cM, additive effect a in cm).
QTL = [("LG1", 43.0, 2.6), ("LG2", 67.0, 3.0)]

rng = random.Random(SEED)


# ---------------------------------------------------------------- the genome
def make_map():
    """Marker positions: first marker at 0 cM, then steps of 8 to 12 cM."""
    markers = {}
    for g, group in enumerate(GROUPS, start=1):
        pos = 0.0
        markers[group] = []
        for m in range(1, MARKERS_PER_GROUP + 1):
            markers[group].append((f"M{g}_{m:02d}", round(pos, 1)))
            pos += rng.uniform(8.0, 12.0)
    return markers


MARKERS = make_map()
# Loci of a group in map order: markers and QTL, as (kind, name, cM).
LOCI = {}
for group in GROUPS:
    loci = [("marker", name, pos) for name, pos in MARKERS[group]]
    loci += [("qtl", f"QTL{i + 1}", pos) for i, (g, pos, _) in enumerate(QTL) if g == group]
    LOCI[group] = sorted(loci, key=lambda locus: locus[2])

# Allele frequencies of each marker among the founders: four alleles of
# unequal frequency, as for a typical microsatellite.
FREQ = {}
for group in GROUPS:
    for name, _ in MARKERS[group]:
        weights = [rng.uniform(0.5, 1.5) for _ in range(N_ALLELES)]
        FREQ[name] = [w / sum(weights) for w in weights]


def founder_chromosomes(n_founders):
    """2 * n_founders founder haplotypes per group. Marker alleles are drawn
    from the frequencies; at each QTL exactly half of them carry Q."""
    haplotypes = [{group: [] for group in GROUPS} for _ in range(2 * n_founders)]
    q_alleles = {}
    for i, _ in enumerate(QTL):
        carriers = [1] * n_founders + [0] * n_founders
        rng.shuffle(carriers)
        q_alleles[f"QTL{i + 1}"] = carriers
    for h, hap in enumerate(haplotypes):
        for group in GROUPS:
            for kind, name, _ in LOCI[group]:
                if kind == "marker":
                    allele = rng.choices(range(1, N_ALLELES + 1), weights=FREQ[name])[0]
                else:
                    allele = "Q" if q_alleles[name][h] else "q"
                hap[group].append(allele)
    return [(haplotypes[2 * f], haplotypes[2 * f + 1]) for f in range(n_founders)]


def gamete(plant):
    """One meiosis of a plant: per group a recombinant of its two haplotypes."""
    hap = {}
    for group in GROUPS:
        loci = LOCI[group]
        start, end = loci[0][2], loci[-1][2]
        # Crossover points of a Poisson process with rate 1 per Morgan.
        crossovers = []
        x = start + rng.expovariate(0.01)
        while x < end:
            crossovers.append(x)
            x += rng.expovariate(0.01)
        strand = rng.randrange(2)
        alleles = []
        for i, (_, _, pos) in enumerate(loci):
            flips = sum(1 for c in crossovers if c < pos)
            alleles.append(plant[(strand + flips) % 2][group][i])
        hap[group] = alleles
    return hap


# -------------------------------------------------------------- the pedigree
plants = []  # dicts: cohort, name, parent1, parent2, genome, report


def add(cohort, name, parent1, parent2, genome):
    plants.append(dict(cohort=cohort, name=name, parent1=parent1,
                       parent2=parent2, genome=genome))
    return plants[-1]


by_name = {}
for f, genome in enumerate(founder_chromosomes(8), start=1):
    by_name[f"P{f}"] = add(1, f"P{f}", "0", "0", genome)


def full_sibs(cohort, prefix, mother, father, n):
    for k in range(1, n + 1):
        genome = (gamete(by_name[mother]["genome"]), gamete(by_name[father]["genome"]))
        by_name[f"{prefix}{k:02d}"] = add(cohort, f"{prefix}{k:02d}", mother, father, genome)


full_sibs(2, "A", "P1", "P2", 40)
full_sibs(3, "B", "P3", "P4", 40)
full_sibs(4, "C", "P5", "P6", 40)
full_sibs(5, "D", "P7", "P8", 40)
full_sibs(6, "E", "A01", "C01", 40)
full_sibs(7, "F", "B01", "D01", 40)
full_sibs(8, "G", "A02", "D02", 40)
# One generation of selfing: E01 is both parents.
full_sibs(9, "S", "E01", "E01", 30)
# Doubled haploids of F01: two copies of one gamete.
for k in range(1, 31):
    g = gamete(by_name["F01"]["genome"])
    by_name[f"H{k:02d}"] = add(10, f"H{k:02d}", "F01", "DBHPLD", (g, {grp: list(a) for grp, a in g.items()}))

# The parents of the families: their QTL genotypes are reported by the run.
parents = {p["parent1"] for p in plants} | {p["parent2"] for p in plants}
for p in plants:
    p["report"] = 1 if p["name"] in parents else 0


# --------------------------------------------------------------- phenotypes
def qtl_value(plant, i):
    """Genotypic value of QTL i: +a per Q above one copy, i.e. +a, 0, -a."""
    group, _, a = QTL[i]
    idx = [n for _, n, _ in LOCI[group]].index(f"QTL{i + 1}")
    n_q = sum(1 for hap in plant["genome"] if hap[group][idx] == "Q")
    return a * (n_q - 1)


for p in plants:
    p["g"] = [qtl_value(p, i) for i in range(len(QTL))]
    p["y"] = MEAN + sum(p["g"]) + rng.gauss(0.0, SD_RESIDUAL)


def variance(xs):
    m = sum(xs) / len(xs)
    return sum((x - m) ** 2 for x in xs) / (len(xs) - 1)


# ------------------------------------------------------------------- output
with open("plants.map", "w") as out:
    out.write("; Linkage map of the QTL example (written by simulate.py): three groups, positions in cM\n")
    for group in GROUPS:
        out.write(f"group {group}\n")
        for name, pos in MARKERS[group]:
            out.write(f"  {name}  {pos:6.1f}\n")

with open("plants.dat", "w") as out:
    out.write("; QTL example (written by simulate.py): 8 founders, 7 full-sib families,\n")
    out.write("; one selfed family (S: parent E01 in both columns) and one doubled-haploid\n")
    out.write("; family (H: parent F01, DBHPLD).\n")
    out.write("; columns: cohort name parent1 parent2 report height, then two allele scores\n")
    out.write(";          per marker (LG1, LG2, LG3: 10 markers each, map order)\n")
    for p in plants:
        scores = []
        for group in GROUPS:
            for i, (kind, _, _) in enumerate(LOCI[group]):
                if kind != "marker":
                    continue
                if rng.random() < MISSING_SCORE:
                    scores.append("- -")
                else:
                    scores.append(f"{p['genome'][0][group][i]} {p['genome'][1][group][i]}")
        out.write(f"{p['cohort']:2d} {p['name']:<4} {p['parent1']:<4} {p['parent2']:<6} "
                  f"{p['report']} {p['y']:6.2f}  " + "  ".join(scores) + "\n")

# ------------------------------------------------------------------ the truth
vp = variance([p["y"] for p in plants])
print(f"{len(plants)} plants, phenotypic variance {vp:.2f} (residual {SD_RESIDUAL ** 2:.2f})")
print("true QTL:")
reported = [p for p in plants if p["report"]]
for i, (group, pos, a) in enumerate(QTL):
    vq = variance([p["g"][i] for p in plants])
    idx = [n for _, n, _ in LOCI[group]].index(f"QTL{i + 1}")
    founders_q = sum(1 for p in plants[:8] for hap in p["genome"] if hap[group][idx] == "Q")
    genome_pos = 100 * (GROUPS.index(group) + 1) + pos / 100
    print(f"  QTL{i + 1}: {group} at {pos:.1f} cM (genome {genome_pos:.4f}), additive effect "
          f"a = {a:.2f}, Q on {founders_q} of 16 founder chromosomes, variance "
          f"{vq:.2f} = {100 * vq / vp:.1f} % of the phenotypic variance")
    genotypes = ["".join(sorted(hap[group][idx] for hap in p["genome"])) for p in reported]
    print("        genotypes of the reported parents: "
          + " ".join(f"{p['name']}:{g}" for p, g in zip(reported, genotypes)))
print("  LG3: no QTL")
