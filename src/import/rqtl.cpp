// R/qtl-style cross files (csv, csvr, csvs, csvsr) of an experimental cross
// between two inbred parents, turned into a pedigree: the parent lines P1
// and P2, their F1, and the progeny (backcross to P1, F2, RILs by selfing,
// doubled haploids). Genotype A is P1's allele (code 1), B is P2's (code 2).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "import/import.h"
#include "import/table.h"
#include "numlib/error.h"
#include "numlib/format.h"

namespace morvane::import {

namespace {

// One marker of the genotype table. column indexes the marker's cell in each plant row of the
// csv-layout table, after a rotated file has been transposed. order starts equal to column and is
// compared after sorting to tell whether any marker moved.
struct MarkerColumn {
  std::string name, chrom;
  double cM = 0.0;
  size_t column = 0;   // column of the (csv-layout) genotype table
  size_t order = 0;    // position in the file, for a stable sort
};

// Readable name of the cross type, used in the source line of the written files and in the summary
// note.
const char* CrossName(CrossType c) {
  switch (c) {
    case CrossType::bc: return "backcross (F1 x P1)";
    case CrossType::f2: return "F2 intercross";
    case CrossType::riself: return "recombinant inbred lines by selfing";
    case CrossType::risib: return "recombinant inbred lines by sib mating";
    case CrossType::dh: return "doubled haploids of the F1";
    case CrossType::haploid: return "haploids of the F1";
  }
  return "";
}

// Kosambi distance (Morgan) to the recombination fraction, and the
// recombination fraction to a Haldane distance (Morgan).
double KosambiToHaldane(double kosambi_M) {
  // Converts one interval. Kosambi's map function gives r = tanh(2d)/2 and Haldane's inverse gives
  // -ln(1-2r)/2. For 0.1 M (10 cM Kosambi), r = 0.5*tanh(0.2) ≈ 0.0987, and the Haldane distance
  // is -0.5*ln(0.8026) ≈ 0.1099 M, about 11.0 cM.
  const double r = 0.5 * std::tanh(2.0 * kosambi_M);
  return -0.5 * std::log(1.0 - 2.0 * r);
}

// The genotype block of a csv-layout table: row 0 names, row 1 chromosomes,
// row 2 positions, from row 3 one row per plant. Leading columns with an
// empty chromosome cell are phenotypes (or the id of a genotype file).
struct GenotypeBlock {
  // Columns before this index are phenotype (or id) columns. The markers run from this index to
  // the end of the row.
  size_t lead = 0;  // number of leading (non-marker) columns
  std::vector<MarkerColumn> markers;
};

// Turns the three header rows into marker columns in file order; plant rows are not read here.
// Every problem ends the import through fatal, naming the file, line and field of the cell.
GenotypeBlock ReadGenotypeBlock(const Table& t) {
  GenotypeBlock b;
  if (t.rows.size() < 3)
    fatal("\nERROR: %s has %d rows; a cross file has a row of names, a row of chromosomes and a row of cM positions"
          " before the plants\n give all three header rows",
          t.file.c_str(), static_cast<int>(t.rows.size()));
  const auto& names = t.rows[0];
  const auto& chrom = t.rows[1];
  const auto& pos = t.rows[2];
  while (b.lead < chrom.size() && chrom[b.lead].text.empty()) ++b.lead;
  if (b.lead == names.size())
    fatal("\nERROR: %s, line %d: no chromosome is given for any column\n the second row holds the chromosome of"
          " every marker column (and nothing in the phenotype columns)",
          t.file.c_str(), chrom.front().line);
  // Phenotype columns must also be empty in the position row. A value there usually means the
  // position row is missing, so the first plant row is being read as positions.
  for (size_t j = 0; j < b.lead; ++j)
    if (!pos[j].text.empty())
      fatal("\nERROR: %s: the third row holds a value (%s) in column %s, which is no marker column\n the third row"
            " holds the cM positions of the markers, with the phenotype columns left empty; add the row of positions"
            " (estimate the map first) if it is missing",
            Where(t, pos[j]).c_str(), pos[j].text.c_str(), names[j].text.c_str());
  std::set<std::string> seen;
  // Every column after the lead is a marker. It needs a valid name and a chromosome; an empty
  // chromosome here means a phenotype column sits among the markers. It also needs a numeric
  // position and a name not seen before.
  for (size_t j = b.lead; j < names.size(); ++j) {
    MarkerColumn m;
    m.name = names[j].text;
    m.chrom = chrom[j].text;
    m.column = j;
    m.order = j;
    CheckName(m.name, "marker", Where(t, names[j]));
    if (m.chrom.empty())
      fatal("\nERROR: %s: marker %s has no chromosome, but follows a marker column\n the phenotype columns come"
            " first, then the markers, each with its chromosome in the second row",
            Where(t, chrom[j]).c_str(), m.name.c_str());
    CheckName(m.chrom, "chromosome", Where(t, chrom[j]));
    if (!IsNumber(pos[j].text, &m.cM))
      fatal("\nERROR: %s: position '%s' of marker %s is not a number\n the third row holds the cM position of every"
            " marker (estimate the map first if the file has no positions)",
            Where(t, pos[j]).c_str(), pos[j].text.c_str(), m.name.c_str());
    // Marker names are compared exactly, so m1 and M1 count as two markers.
    if (!seen.insert(m.name).second)
      fatal("\nERROR: %s: marker %s appears twice\n give each marker its own name (or drop the repeat)",
            Where(t, names[j]).c_str(), m.name.c_str());
    b.markers.push_back(m);
  }
  return b;
}

// A phenotype column chosen as trait: all values numbers or missing.
struct PhenotypeSource {
  const Table* table = nullptr;
  std::vector<size_t> rows;  // data row of every plant in the table, or SIZE_MAX
};

// Checks column j from first_row to the last row. Missing codes pass, so a column holding only
// missing values still counts as numeric. At the first cell that is neither, *bad (when given)
// points to that cell.
bool NumericColumn(const Table& t, size_t first_row, size_t j, const Cell** bad) {
  for (size_t i = first_row; i < t.rows.size(); ++i) {
    const Cell& c = t.rows[i][j];
    if (!IsMissing(c.text) && !IsNumber(c.text)) {
      if (bad) *bad = &c;
      return false;
    }
  }
  return true;
}

// Trait columns among candidate columns of t: the named ones, or every
// numeric one (except sex and pgm) when none is named.
std::vector<size_t> ChooseTraits(const Table& t, size_t first_row, const std::vector<size_t>& candidates,
                                 const std::vector<std::string>& wanted, std::vector<std::string>& notes) {
  // Without --trait, every numeric candidate becomes a trait except columns named sex or pgm in
  // any case, and the skipped names go into one note. With --trait, names must match exactly, and
  // the result follows the order of the wanted names.
  std::vector<size_t> out;
  if (wanted.empty()) {
    std::vector<std::string> skipped;
    for (size_t j : candidates) {
      const std::string& name = t.rows[0][j].text;
      const std::string low = Lower(name);
      if (low == "sex" || low == "pgm" || !NumericColumn(t, first_row, j, nullptr))
        skipped.push_back(name);
      else
        out.push_back(j);
    }
    if (!skipped.empty()) {
      std::string list;
      for (const std::string& s : skipped) list += (list.empty() ? "" : ", ") + s;
      notes.push_back("phenotype columns not taken as traits (not numeric, or sex/pgm): " + list +
                      " (--trait NAME picks traits)");
    }
  } else {
    for (const std::string& w : wanted) {
      size_t found = SIZE_MAX;
      // If two candidate columns share the wanted name, the later column is taken.
      for (size_t j : candidates)
        if (t.rows[0][j].text == w) found = j;
      if (found == SIZE_MAX) {
        std::string list;
        for (size_t j : candidates) list += (list.empty() ? "" : " ") + t.rows[0][j].text;
        fatal("\nERROR: --trait %s: no phenotype column of %s is named %s\n the phenotype columns are: %s", w.c_str(),
              t.file.c_str(), w.c_str(), list.c_str());
      }
      const Cell* bad = nullptr;
      if (!NumericColumn(t, first_row, found, &bad))
        fatal("\nERROR: %s: value '%s' of trait %s is not a number\n write the value with a decimal point, or NA"
              " when it is missing",
              Where(t, *bad).c_str(), bad->text.c_str(), w.c_str());
      // A trait named twice is kept once.
      if (std::find(out.begin(), out.end(), found) == out.end()) out.push_back(found);
    }
  }
  // An empty result ends the import in both branches. Every chosen trait name must also pass
  // CheckName.
  if (out.empty())
    fatal("\nERROR: %s has no numeric phenotype column\n a run needs at least one trait: add a phenotype column (or"
          " name it with --trait)",
          t.file.c_str());
  for (size_t j : out) CheckName(t.rows[0][j].text, "trait", Where(t, t.rows[0][j]));
  return out;
}

// Returns the candidate whose header matches preferred, ignoring case. Failing that, it returns
// one headed id in any case, and otherwise SIZE_MAX. An empty preferred skips the first pass, and
// the first match in candidate order wins.
size_t IdColumn(const Table& t, const std::vector<size_t>& candidates, const std::string& preferred) {
  for (size_t j : candidates)
    if (!preferred.empty() && Lower(t.rows[0][j].text) == Lower(preferred)) return j;
  for (size_t j : candidates)
    if (Lower(t.rows[0][j].text) == "id") return j;
  return SIZE_MAX;
}

}  // namespace

// Reads a cross file, plus its phenotype file for csvs/csvsr, into plant names, trait values,
// allele scores in map order, linkage groups and notes. The steps run in order. Tables are read
// and transposed, then plants and traits are matched and names checked. Markers are then sorted
// into groups, and the parents and progeny are built from the sorted markers.
ImportedData ImportRqtl(const RqtlOptions& o) {
  std::string format = o.format;
  // Without --format, a phenotype file selects csvs and its absence selects csv. The four accepted
  // formats reduce to two flags: separate (csvs, csvsr) and rotated (csvr, csvsr).
  if (format.empty()) format = o.phenotypes.empty() ? "csv" : "csvs";
  const bool separate = format == "csvs" || format == "csvsr";
  const bool rotated = format == "csvr" || format == "csvsr";
  if (format != "csv" && format != "csvr" && !separate)
    fatal("\nERROR: --format %s is not a cross-file format\n use csv or csvr (one file), csvs or csvsr (genotype and"
          " phenotype files)",
          format.c_str());
  if (separate && o.phenotypes.empty())
    fatal("\nERROR: --format %s needs the phenotype file\n add --phenotypes PHEFILE", format.c_str());
  if (!separate && !o.phenotypes.empty())
    fatal("\nERROR: --phenotypes is given with --format %s, whose one file holds the phenotypes\n use --format csvs"
          " (or csvsr) for separate genotype and phenotype files",
          format.c_str());
  // risib is rejected before any file is read.
  if (o.cross == CrossType::risib)
    fatal("\nERROR: --cross risib: recombinant inbred lines by sib mating cannot be written as this program's"
          " pedigree\n the pedigree codes lines made homozygous by selfing (SELFED) and doubled haploids (DBHPLD); sib"
          " mating expands the map more (4r/(1+6r) against 2r/(1+2r) for selfing), so importing them as selfed lines"
          " would place QTL wrongly. Write the generations of sib matings as a pedigree (docs/experimental-crosses.md),"
          " or use --cross riself only for lines made by selfing");

  ImportedData d;
  std::vector<std::string>& notes = d.notes;
  Table geno = ReadTable(o.file);
  // A rotated file holds the markers in rows. Transposing turns it into the csv layout, so all
  // code below reads one layout only.
  if (rotated) geno = Transpose(geno);
  const GenotypeBlock block = ReadGenotypeBlock(geno);
  // Rows 0 to 2 are the header rows checked by ReadGenotypeBlock, so the plants start at row 3.
  const size_t first_plant_row = 3;
  if (geno.rows.size() <= first_plant_row)
    fatal("\nERROR: %s holds no plants\n after the three header rows (names, chromosomes, positions) comes one row"
          " per plant",
          geno.file.c_str());

  Table phe;
  const Table* trait_table = &geno;
  size_t trait_first_row = first_plant_row;
  std::vector<size_t> candidates;
  std::vector<std::string> names;          // plant names, in genotype-row order (then phenotype-only plants)
  // These three parallel vectors describe plant i: its name, its genotype row in geno and its
  // trait row in *trait_table. In the separate layout, either row may be SIZE_MAX.
  std::vector<size_t> geno_row, trait_row;  // per plant; SIZE_MAX for none
  size_t id_col = SIZE_MAX;
  // One file. The leading columns are the trait candidates, and an optional id column gives the
  // plant names. Each plant's genotype row and trait row are the same row.
  if (!separate) {
    for (size_t j = 0; j < block.lead; ++j) candidates.push_back(j);
    if (candidates.empty())
      fatal("\nERROR: %s has no phenotype column\n the phenotype columns come before the markers, with empty cells"
            " in the chromosome and position rows",
            geno.file.c_str());
    id_col = IdColumn(geno, candidates, "");
    if (id_col != SIZE_MAX) std::erase(candidates, id_col);
    const size_t n = geno.rows.size() - first_plant_row;
    // Generated names use a cross prefix (DH for both dh and haploid) and zero-padded numbers at
    // least three digits wide. For example, 40 plants give RIL001..RIL040, and 1200 plants give
    // F2_0001..F2_1200.
    const char* prefix = o.cross == CrossType::bc ? "BC" : o.cross == CrossType::f2 ? "F2_" : o.cross == CrossType::riself ? "RIL" : "DH";
    const int width = static_cast<int>(std::to_string(n).size());
    for (size_t i = 0; i < n; ++i) {
      const size_t r = first_plant_row + i;
      names.push_back(id_col == SIZE_MAX ? strfmt("%s%0*d", prefix, std::max(width, 3), static_cast<int>(i + 1))
                                         : geno.rows[r][id_col].text);
      geno_row.push_back(r);
      trait_row.push_back(r);
    }
  } else {
    // Separate files. The genotype file has exactly one leading column, the plant id. The
    // phenotype file has one header row with data from row 1, and every one of its columns is a
    // candidate until the id column is removed.
    if (block.lead != 1)
      fatal("\nERROR: %s: the genotype file starts with %d columns without a chromosome\n a genotype file has the"
            " plant id in its first column, then only markers (phenotypes go into --phenotypes)",
            Where(geno, geno.rows[1][0]).c_str(), static_cast<int>(block.lead));
    phe = ReadTable(o.phenotypes);
    if (rotated) phe = Transpose(phe);
    trait_table = &phe;
    trait_first_row = 1;
    for (size_t j = 0; j < phe.rows[0].size(); ++j) candidates.push_back(j);
    // The id column of the phenotype file is looked up by the genotype file's id header first,
    // then by id.
    id_col = IdColumn(phe, candidates, geno.rows[0][0].text);
    if (id_col == SIZE_MAX)
      fatal("\nERROR: %s has no id column\n name the column of plant ids id (or %s, as in the genotype file)",
            phe.file.c_str(), geno.rows[0][0].text.c_str());
    std::erase(candidates, id_col);
    std::map<std::string, size_t> phe_row;
    // Maps each phenotype id to its row, and a repeated id is fatal. Repeated ids in the genotype
    // file are not caught here; the name check below catches them.
    for (size_t r = 1; r < phe.rows.size(); ++r) {
      const Cell& c = phe.rows[r][id_col];
      if (!phe_row.emplace(c.text, r).second)
        fatal("\nERROR: %s: plant %s appears twice in the phenotype file\n keep one row per plant", Where(phe, c).c_str(),
              c.text.c_str());
    }
    std::set<std::string> genotyped;
    // Genotyped plants come first, in genotype-file order, each with its phenotype row or
    // SIZE_MAX.
    for (size_t r = first_plant_row; r < geno.rows.size(); ++r) {
      const std::string& id = geno.rows[r][0].text;
      genotyped.insert(id);
      names.push_back(id);
      geno_row.push_back(r);
      auto it = phe_row.find(id);
      trait_row.push_back(it == phe_row.end() ? SIZE_MAX : it->second);
    }
    int only_phenotyped = 0, only_genotyped = 0;
    for (size_t t : trait_row) only_genotyped += t == SIZE_MAX ? 1 : 0;
    // Phenotyped plants without genotypes are appended after all genotyped ones. They have no
    // genotype row, so their scores come out missing.
    for (size_t r = 1; r < phe.rows.size(); ++r)
      if (!genotyped.count(phe.rows[r][id_col].text)) {
        names.push_back(phe.rows[r][id_col].text);
        geno_row.push_back(SIZE_MAX);
        trait_row.push_back(r);
        ++only_phenotyped;
      }
    if (only_genotyped)
      notes.push_back(strfmt("%d genotyped plants have no row in %s: their traits are missing", only_genotyped,
                             phe.file.c_str()));
    if (only_phenotyped)
      notes.push_back(strfmt("%d phenotyped plants have no genotypes in %s: written with missing scores",
                             only_phenotyped, geno.file.c_str()));
  }
  // Traits are chosen from the table holding the phenotypes: the genotype file itself, or the
  // separate phenotype file.
  const std::vector<size_t> traits = ChooseTraits(*trait_table, trait_first_row, candidates, o.traits, notes);
  for (size_t j : traits) d.trait_names.push_back(trait_table->rows[0][j].text);

  // Plant names: valid, unique, and not the names of the parent lines.
  {
    std::set<std::string> seen;
    for (size_t i = 0; i < names.size(); ++i) {
      // Finds the cell holding each plant's name, for error messages. A genotyped plant in
      // separate files has its id in column 0 of geno, and other plants use id_col of their table.
      // Generated names, with no id column, point at column 0 of their row.
      const Table& t = geno_row[i] != SIZE_MAX ? geno : *trait_table;
      const size_t r = geno_row[i] != SIZE_MAX ? geno_row[i] : trait_row[i];
      const size_t c = geno_row[i] != SIZE_MAX && separate ? 0 : id_col == SIZE_MAX ? 0 : id_col;
      const std::string where = Where(t, t.rows[r][c]);
      CheckPlantName(names[i], where);
      // The three plants added below take these names, so a progeny plant with one of them would
      // clash with a parent.
      if (names[i] == "P1" || names[i] == "P2" || names[i] == "F1")
        fatal("\nERROR: %s: a plant is named %s, a name the importer gives to the parent lines (P1, P2) and the F1\n"
              " rename the plant",
              where.c_str(), names[i].c_str());
      if (!seen.insert(names[i]).second)
        fatal("\nERROR: %s: plant %s appears twice\n keep one row per plant (or give each its own id)", where.c_str(),
              names[i].c_str());
    }
  }

  // Map order: chromosomes in the order they first appear, markers by
  // position within a chromosome.
  std::vector<MarkerColumn> markers = block.markers;
  std::vector<std::string> chrom_order;
  // chrom_order lists each chromosome once, in order of first appearance. rank returns a
  // chromosome's index in that list, which becomes the sort key.
  for (const MarkerColumn& m : markers)
    if (std::find(chrom_order.begin(), chrom_order.end(), m.chrom) == chrom_order.end()) chrom_order.push_back(m.chrom);
  auto rank = [&](const std::string& c) { return std::find(chrom_order.begin(), chrom_order.end(), c) - chrom_order.begin(); };
  // stable_sort keeps markers at equal positions on one chromosome in their file order.
  std::stable_sort(markers.begin(), markers.end(), [&](const MarkerColumn& a, const MarkerColumn& b) {
    if (a.chrom != b.chrom) return rank(a.chrom) < rank(b.chrom);
    return a.cM < b.cM;
  });
  // order starts as the file column, so a mismatch at any index shows that the sort moved a
  // marker. One note is enough, so the loop stops at the first mismatch.
  for (size_t k = 0; k < markers.size(); ++k)
    if (markers[k].order != block.markers[k].order) {
      notes.push_back("markers reordered by chromosome and position (the data file follows the map order)");
      break;
    }
  // Each chromosome in chrom_order has at least one marker, so front() and back() below always
  // exist.
  for (const std::string& c : chrom_order) {
    ImportGroup g;
    g.name = c;
    for (const MarkerColumn& m : markers)
      if (m.chrom == c) g.markers.push_back({m.name, m.cM});
    // Each interval between neighbouring markers is converted on its own, and the results are
    // summed from the first marker's position, which stays unchanged. For example, Kosambi
    // positions 0, 10 and 30 give intervals of 10 and 20 cM. These become about 11.0 and 23.9
    // Haldane cM, so the positions become 0, 11.0 and 34.9.
    if (o.kosambi) {
      const double before = g.markers.back().cM - g.markers.front().cM;
      double at = g.markers.front().cM;
      std::vector<double> out{at};
      for (size_t k = 1; k < g.markers.size(); ++k) {
        at += 100.0 * KosambiToHaldane((g.markers[k].cM - g.markers[k - 1].cM) / 100.0);
        out.push_back(at);
      }
      for (size_t k = 0; k < g.markers.size(); ++k) g.markers[k].cM = out[k];
      notes.push_back(strfmt("chromosome %s: Kosambi map converted to Haldane, %s cM long (Kosambi %s cM)", c.c_str(),
                             FormatCM(g.markers.back().cM - g.markers.front().cM).c_str(), FormatCM(before).c_str()));
    }
    // The shift runs after any conversion and moves every marker of the group by the same amount,
    // so all intervals are kept. A group starting at -2.5 cM is moved to start at 0.
    if (g.markers.front().cM < 0.0) {
      const double shift = -g.markers.front().cM;
      for (ImportMarker& m : g.markers) m.cM += shift;
      notes.push_back(strfmt("chromosome %s starts at a negative position: shifted by %s cM to start at 0", c.c_str(),
                             FormatCM(shift).c_str()));
    }
    // A one-marker group is still written to the map, but it is flagged so that ParFile writes
    // indiC 0 for it.
    if (g.markers.size() < 2) {
      g.included = false;
      notes.push_back("chromosome " + c + " has one marker: written, but left out of the analysis (indiC 0)");
    }
    d.groups.push_back(std::move(g));
  }
  bool any_included = false;
  for (const ImportGroup& g : d.groups) any_included = any_included || g.included;
  // The import goes on only if at least one group is flagged as included.
  if (!any_included)
    fatal("\nERROR: %s: no chromosome has two or more markers\n QTL are mapped between markers: a linkage group needs"
          " at least two",
          geno.file.c_str());

  // The parent lines and the F1, then the progeny.
  const size_t n_markers = markers.size();
  // Two scores per marker, in sorted marker order. Score 1 is the P1 allele, 2 the P2 allele and 0
  // missing.
  auto fixed = [&](std::int16_t code) { return std::vector<std::int16_t>(2 * n_markers, code); };
  const std::vector<std::string> no_traits(traits.size(), "-");
  // The parent lines get cohort 1, an unknown (0) first parent and INBRED, all traits missing and
  // homozygous scores. The F1 gets cohort 2 with P1 and P2 as parents and is 1/2 at every marker,
  // P1 allele first.
  ImportPlant p1{1, "P1", "0", "INBRED", {}, no_traits, fixed(1)};
  ImportPlant p2{1, "P2", "0", "INBRED", {}, no_traits, fixed(2)};
  ImportPlant f1{2, "F1", "P1", "P2", {}, no_traits, {}};
  for (size_t k = 0; k < n_markers; ++k) {
    f1.scores.push_back(1);
    f1.scores.push_back(2);
  }
  d.plants = {p1, p2, f1};
  // Second parent of each progeny plant, the first being F1. It is P1 for the backcross, F1 for
  // the F2, SELFED for selfed lines, and DBHPLD for doubled haploids and haploids.
  const char* second = o.cross == CrossType::bc ? "P1" : o.cross == CrossType::f2 ? "F1"
                       : o.cross == CrossType::riself ? "SELFED" : "DBHPLD";
  // In these designs the progeny are taken as homozygous, so an H cannot be scored; it is counted
  // and left missing.
  const bool inbred = o.cross == CrossType::riself || o.cross == CrossType::dh || o.cross == CrossType::haploid;
  int partial = 0, heterozygous = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    ImportPlant p;
    p.cohort = 3;
    p.name = names[i];
    p.parent1 = "F1";
    p.parent2 = second;
    for (size_t j : traits) {
      // A plant without a phenotype row gets an empty string, which IsMissing accepts, so all its
      // traits become "-".
      const std::string& v = trait_row[i] == SIZE_MAX ? std::string() : trait_table->rows[trait_row[i]][j].text;
      p.traits.push_back(IsMissing(v) ? "-" : v);
    }
    for (const MarkerColumn& m : markers) {
      // Cells are read at each marker's original column but pushed in sorted order, so the scores
      // follow the map order of the groups. A plant without a genotype row reads "-", which counts
      // as missing, so c is not dereferenced for it.
      const Cell* c = geno_row[i] == SIZE_MAX ? nullptr : &geno.rows[geno_row[i]][m.column];
      const std::string g = c ? c->text : "-";
      std::int16_t a = 0, b = 0;
      // Codes are case-insensitive. A gives 1/1, B gives 2/2 and H gives 1/2 (P1 allele first).
      // Any code that IsMissing accepts leaves 0/0.
      if (g == "A" || g == "a") {
        a = b = 1;
      } else if (g == "B" || g == "b") {
        // Backcross progeny of F1 x P1 carry a P1 allele at every marker, so a B genotype cannot
        // occur.
        if (o.cross == CrossType::bc)
          fatal("\nERROR: %s: genotype B of marker %s in a backcross\n a backcross to P1 has the genotypes A and H only:"
                " check the cross type (--cross f2 for an intercross), or recode a backcross to the B parent (B as A)",
                Where(geno, *c).c_str(), m.name.c_str());
        a = b = 2;
      } else if (g == "H" || g == "h") {
        if (inbred) {
          ++heterozygous;
        } else {
          a = 1;
          b = 2;
        }
      } else if (g == "C" || g == "D" || g == "c" || g == "d") {
        // C and D each leave two possible genotypes, so they are written as missing (0/0) and only
        // counted.
        ++partial;
      } else if (!IsMissing(g)) {
        fatal("\nERROR: %s: genotype '%s' of marker %s is not a genotype code\n genotypes are A (P1/P1), H (P1/P2), B"
              " (P2/P2), C (not B), D (not A); a missing genotype is - or NA",
              Where(geno, *c).c_str(), g.c_str(), m.name.c_str());
      }
      p.scores.push_back(a);
      p.scores.push_back(b);
    }
    d.plants.push_back(std::move(p));
  }
  if (partial)
    notes.push_back(strfmt("%d partly known genotypes (C = not B, D = not A) written as missing", partial));
  if (heterozygous)
    notes.push_back(strfmt("%d heterozygous genotypes (H) in homozygous lines written as missing", heterozygous));

  // source names the genotype file, and the phenotype file when there is one, without their
  // directories, followed by the cross, for example "cross.csv, F2 intercross".
  const std::string base = std::filesystem::path(o.file).filename().string();
  d.source = base + (separate ? " and " + std::filesystem::path(o.phenotypes).filename().string() : std::string()) +
             ", " + CrossName(o.cross);
  d.allele_legend = "allele 1 = parent line P1 (genotype A), allele 2 = parent line P2 (genotype B); - = missing";
  d.addGENE = 5;
  // domGENE equals addGENE for the F2 only. The backcross and the homozygous-line designs get 0,
  // and their design comments are copied into the parameter file by ParFile.
  switch (o.cross) {
    case CrossType::bc:
      d.domGENE = 0;
      d.design_comments = {"Backcross F1 x P1: the progeny are P1/P1 or P1/P2 at a QTL, so one effect per QTL is",
                           "identified: additive only (domGENE 0); the effect is the difference between the",
                           "two progeny genotypes (P1/P1 minus P1/P2, up to the sign)."};
      break;
    case CrossType::f2:
      d.domGENE = 5;
      d.design_comments = {"F2: all three genotypes occur, so additive and dominance effects are both",
                           "identified (domGENE = addGENE). Genotype values: +a, d, -a (up to the sign of a)."};
      break;
    default:
      d.domGENE = 0;
      d.design_comments = {"Homozygous lines: no heterozygotes, so no dominance (domGENE 0); the two line",
                           "genotypes differ by 2a (up to the sign of a)."};
      break;
  }
  // The summary is placed before the notes gathered during the import. Its plant count leaves out
  // the three added plants P1, P2 and F1.
  d.notes.insert(d.notes.begin(),
                 strfmt("%s: %d plants, %d markers on %d chromosomes, %d trait(s); parents P1, P2 and F1 added", CrossName(o.cross),
                        static_cast<int>(names.size()), static_cast<int>(n_markers), static_cast<int>(d.groups.size()),
                        static_cast<int>(traits.size())));
  if (!o.kosambi)
    d.notes.push_back("map positions taken as Haldane cM (--map-function kosambi converts a Kosambi map)");
  return d;
}

}  // namespace morvane::import
