// SNP genotypes in VCF or BCF (read with htslib) for the plants of a general
// pedigree, with a phenotype table and a map table. The pedigree, phenotype
// and map files are read and checked first; the VCF is then read record by
// record, and only the markers that have a map position are kept.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "import/import.h"
#include "import/table.h"
#include "numlib/error.h"
#include "numlib/format.h"

#ifdef MORVANE_HAVE_HTSLIB
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/vcf.h>
#endif

namespace morvane::import {

#ifndef MORVANE_HAVE_HTSLIB

// Always false in a build without htslib, so callers can test it before calling ImportVcf, which
// in such a build only ends the run.
bool VcfSupported() { return false; }

// Without htslib no argument is read: every call ends through fatal with instructions for building
// with htslib, and the rqtl importer is named as the alternative.
ImportedData ImportVcf(const VcfOptions&) {
  fatal("\nERROR: this morvane was built without VCF support (htslib was not found when it was configured)\n install"
        " htslib (Debian: apt-get install libhts-dev), configure and build again; the rqtl importer works without it");
}

#else

namespace {

// Spellings that mean "no known parent": empty, 0, NA, -, * and ".". ReadPedigree turns each of
// them into "0", so every later test compares only against "0".
bool UnknownParent(const std::string& s) { return s.empty() || s == "0" || s == "NA" || s == "-" || s == "*" || s == "."; }

// One checked pedigree line. For INBRED, SELFED and DBHPLD plants p2 holds the designation word
// instead of "0". where points into the Table's rows, so the Table must outlive the PedPlant.
struct PedPlant {
  std::string id, p1, p2, designation;  // designation: "", INBRED, SELFED, DBHPLD
  const Cell* where = nullptr;
};

// Where a message about a pedigree line points.
std::string At(const Table& t, const Cell* c) { return strfmt("%s, line %d", t.file.c_str(), c ? c->line : 0); }

// Reads id,parent1,parent2[,designation] rows, checks each one, then returns the plants reordered
// so that every parent precedes its offspring. The Table is read with padding, so a short row gets
// empty trailing cells, which read as unknown parents or no designation.
std::vector<PedPlant> ReadPedigree(const Table& t, std::vector<std::string>& notes) {
  // Only the first row's width is tested. With padding all rows are as wide as the first, so this
  // one check makes row[1] and row[2] valid on every row.
  if (t.rows.front().size() < 3 || t.rows.front().size() > 4)
    fatal("\nERROR: %s has %d columns\n a pedigree file has the columns id,parent1,parent2 and optionally designation",
          t.file.c_str(), static_cast<int>(t.rows.front().size()));
  // An optional header row is recognised by the word id, in any case, in its first cell, and is
  // skipped.
  size_t first = Lower(t.rows[0][0].text) == "id" ? 1 : 0;
  std::vector<PedPlant> plants;
  std::unordered_map<std::string, size_t> index;
  for (size_t r = first; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    PedPlant p;
    p.where = &row[0];
    p.id = row[0].text;
    p.p1 = UnknownParent(row[1].text) ? "0" : row[1].text;
    p.p2 = UnknownParent(row[2].text) ? "0" : row[2].text;
    std::string des = row.size() > 3 ? row[3].text : "";
    // Upper-cased, so "selfed" or "Selfed" is accepted and stored as SELFED.
    for (char& c : des) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string at = At(t, p.where);
    if (UnknownParent(p.id))
      fatal("\nERROR: %s: plant id '%s' stands for an unknown parent\n give the plant a name", at.c_str(), p.id.c_str());
    CheckPlantName(p.id, at);
    if (!des.empty() && des != "INBRED" && des != "SELFED" && des != "DBHPLD")
      fatal("\nERROR: %s: designation '%s' of plant %s is none of INBRED, SELFED, DBHPLD\n leave it empty for a plant"
            " of two parents or a founder; INBRED: an inbred founder line; SELFED or DBHPLD: a line selfed to"
            " homozygosity or a doubled haploid of parent1",
            at.c_str(), row[3].text.c_str(), p.id.c_str());
    // A single known parent must sit in parent1. The classification below relies on this, so that
    // two parents are present exactly when parent2 is known.
    if (p.p1 == "0" && p.p2 != "0")
      fatal("\nERROR: %s: plant %s has parent2 %s but no parent1\n write the known parent as parent1", at.c_str(),
            p.id.c_str(), p.p2.c_str());
    // Exactly one of none, one and two is true for each plant, because parent2 without parent1 was
    // refused above.
    const bool one = p.p1 != "0" && p.p2 == "0", two = p.p2 != "0", none = p.p1 == "0";
    if (none && (des == "SELFED" || des == "DBHPLD"))
      fatal("\nERROR: %s: plant %s is %s but has no parent\n a selfed line or doubled haploid names its parent in"
            " parent1; a founder line is INBRED",
            at.c_str(), p.id.c_str(), des.c_str());
    // One known parent needs SELFED or DBHPLD. "F3,F2,0" stops here, while "F3,F2,0,SELFED" is
    // accepted and stored with p1 F2 and p2 SELFED.
    if (one && des.empty())
      fatal("\nERROR: %s: plant %s has one known parent (%s)\n give both parents (a plant from one selfing has its"
            " parent twice: %s,%s,%s), or the designation SELFED (selfed to homozygosity) or DBHPLD (doubled haploid);"
            " an unknown second parent cannot be modelled: make it a founder of its own",
            at.c_str(), p.id.c_str(), p.p1.c_str(), p.id.c_str(), p.p1.c_str(), p.p1.c_str());
    if (one && des == "INBRED")
      fatal("\nERROR: %s: plant %s is INBRED but has a parent\n INBRED is for founder lines without parents; a line"
            " selfed to homozygosity from parent1 is SELFED",
            at.c_str(), p.id.c_str());
    if (two && !des.empty())
      fatal("\nERROR: %s: plant %s has two parents and the designation %s\n a designation is for a founder line"
            " (INBRED) or a plant of one parent (SELFED, DBHPLD): remove it or parent2",
            at.c_str(), p.id.c_str(), des.c_str());
    // The checks above leave INBRED only on parentless plants and SELFED or DBHPLD only on plants
    // with parent1. For example, "L1,0,0,INBRED" becomes p1 "0" and p2 "INBRED".
    if (des == "INBRED") p.p2 = "INBRED";
    if (des == "SELFED" || des == "DBHPLD") p.p2 = des;
    p.designation = des;
    // emplace refuses a second occurrence of an id. The existing entry gives the line of the first
    // occurrence for the message.
    if (!index.emplace(p.id, plants.size()).second)
      fatal("\nERROR: %s: plant %s appears twice in the pedigree (first on line %d)\n keep one line per plant",
            at.c_str(), p.id.c_str(), plants[index[p.id]].where->line);
    plants.push_back(std::move(p));
  }
  // Reached when the file held only a header row.
  if (plants.empty()) fatal("\nERROR: %s holds no plants\n give one line per plant: id,parent1,parent2", t.file.c_str());
  // Parents are checked only after every row is read, so a parent may stand later in the file than
  // its offspring. The designation words in p2 are not plant names and are skipped.
  for (const PedPlant& p : plants)
    for (const std::string* par : {&p.p1, &p.p2})
      if (*par != "0" && *par != "INBRED" && *par != "SELFED" && *par != "DBHPLD" && !index.count(*par))
        fatal("\nERROR: %s: parent %s of plant %s is not in the pedigree\n add a line for %s (%s,0,0 when its parents"
              " are unknown)",
              At(t, p.where).c_str(), par->c_str(), p.id.c_str(), par->c_str(), par->c_str());

  // Parents before their offspring, otherwise in file order; a cycle stops.
  std::vector<PedPlant> sorted;
  // Depth-first search. A plant in state 1 is on the current recursion path, so meeting it again
  // means a cycle, e.g. A a parent of B and B a parent of A.
  std::vector<int> state(plants.size(), 0);  // 0 new, 1 on the path, 2 written
  std::function<void(size_t)> visit = [&](size_t i) {
    if (state[i] == 2) return;
    if (state[i] == 1)
      fatal("\nERROR: %s: plant %s is among its own ancestors\n check the parents of %s and of its ancestors",
            At(t, plants[i].where).c_str(), plants[i].id.c_str(), plants[i].id.c_str());
    state[i] = 1;
    // "0" and the designation words are not in index, so only real parents are visited. Each
    // parent is pushed before the child that reached it.
    for (const std::string* par : {&plants[i].p1, &plants[i].p2})
      if (auto it = index.find(*par); it != index.end()) visit(it->second);
    state[i] = 2;
    sorted.push_back(plants[i]);
  };
  // Starting the visits in file order keeps file order wherever parents already come first. sorted
  // then differs from plants only when some offspring precede a parent.
  for (size_t i = 0; i < plants.size(); ++i) visit(i);
  // sorted holds exactly plants.size() entries, since each plant is pushed once, when it reaches
  // state 2.
  for (size_t i = 0; i < plants.size(); ++i)
    if (sorted[i].id != plants[i].id) {
      notes.push_back("pedigree reordered so that parents come before their offspring");
      break;
    }
  return sorted;
}

}  // namespace

bool VcfSupported() { return true; }

// Reads the pedigree, then phenotypes, map and VCF, each checked before the next. It builds the
// linkage groups of mapped markers and the plants in parent-first order with cohort, class codes,
// traits and two allele codes per marker, plus notes. Every inconsistency ends the run through
// fatal, with the file position and a fix.
ImportedData ImportVcf(const VcfOptions& o) {
  ImportedData d;
  std::vector<std::string>& notes = d.notes;

  // Pedigree.
  const Table ped = ReadTable(o.pedigree, true);
  // plant_index maps each id to its position in this sorted order. The same index is used for
  // phe_row, for the pair slots in codes and for the order of d.plants.
  const std::vector<PedPlant> plants = ReadPedigree(ped, notes);
  std::unordered_map<std::string, size_t> plant_index;
  for (size_t i = 0; i < plants.size(); ++i) plant_index[plants[i].id] = i;

  // Phenotypes: id, then trait and class columns.
  const Table phe = ReadTable(o.phenotypes);
  if (Lower(phe.rows[0][0].text) != "id")
    fatal("\nERROR: %s: the first column is '%s'\n a phenotype file starts with a header row whose first column is id"
          " (the plant ids), then the trait and class columns",
          Where(phe, phe.rows[0][0]).c_str(), phe.rows[0][0].text.c_str());
  std::vector<size_t> trait_cols, class_cols;
  std::vector<std::string> unused;
  auto named = [&](const std::vector<std::string>& list, const std::string& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  // Every name given with --trait or --nuisance must be a header column. This is checked before
  // any column is classified.
  for (const std::vector<std::string>* list : {&o.traits, &o.nuisance})
    for (const std::string& w : *list) {
      bool found = false;
      for (size_t j = 1; j < phe.rows[0].size(); ++j) found = found || phe.rows[0][j].text == w;
      if (!found)
        fatal("\nERROR: %s %s: no column of %s is named %s\n name a column of its header row", list == &o.traits ? "--trait" : "--nuisance",
              w.c_str(), phe.file.c_str(), w.c_str());
    }
  // Classification runs in this order: a column named with --nuisance becomes a class; a column
  // named with --trait must be numeric; any other column with a non-numeric, non-missing value
  // becomes a class; a numeric column becomes a trait only when no --trait was given, else it is
  // left out. With --trait yield, a numeric "height" is unused, while a column of A and B is still
  // a class.
  for (size_t j = 1; j < phe.rows[0].size(); ++j) {
    const std::string& name = phe.rows[0][j].text;
    CheckName(name, "phenotype column", Where(phe, phe.rows[0][j]));
    const Cell* bad = nullptr;
    // bad keeps the first offending cell and the scan stops there. Missing codes never count as
    // offending.
    for (size_t r = 1; r < phe.rows.size() && !bad; ++r) {
      const Cell& c = phe.rows[r][j];
      if (!IsMissing(c.text) && !IsNumber(c.text)) bad = &c;
    }
    if (named(o.nuisance, name)) {
      class_cols.push_back(j);
    } else if (named(o.traits, name)) {
      if (bad)
        fatal("\nERROR: %s: value '%s' of trait %s is not a number\n write the value with a decimal point, or NA when"
              " it is missing",
              Where(phe, *bad).c_str(), bad->text.c_str(), name.c_str());
      trait_cols.push_back(j);
    } else if (bad) {
      class_cols.push_back(j);
    } else if (o.traits.empty()) {
      trait_cols.push_back(j);
    } else {
      unused.push_back(name);
    }
  }
  if (trait_cols.empty())
    fatal("\nERROR: %s has no numeric trait column\n a run needs at least one trait: add a column of numbers (NA for"
          " missing values)",
          phe.file.c_str());
  if (!unused.empty()) {
    std::string list;
    for (const std::string& u : unused) list += (list.empty() ? "" : ", ") + u;
    notes.push_back("phenotype columns left out (not named with --trait): " + list);
  }
  for (size_t j : trait_cols) d.trait_names.push_back(phe.rows[0][j].text);
  for (size_t j : class_cols) d.nuisance_names.push_back(phe.rows[0][j].text);
  // For each plant, by sorted index, its phenotype row, or SIZE_MAX when it has none. Plants
  // without a row are later written with missing values.
  std::vector<size_t> phe_row(plants.size(), SIZE_MAX);
  // Every phenotype row must name a pedigree plant, and each plant may have only one row.
  for (size_t r = 1; r < phe.rows.size(); ++r) {
    const Cell& c = phe.rows[r][0];
    auto it = plant_index.find(c.text);
    if (it == plant_index.end())
      fatal("\nERROR: %s: plant %s is not in the pedigree %s\n add it to the pedigree (with its parents), or remove the"
            " row",
            Where(phe, c).c_str(), c.text.c_str(), ped.file.c_str());
    if (phe_row[it->second] != SIZE_MAX)
      fatal("\nERROR: %s: plant %s has a second row of phenotypes\n keep one row per plant", Where(phe, c).c_str(),
            c.text.c_str());
    phe_row[it->second] = r;
  }
  // Class codes 1, 2, ... in the order the classes first appear.
  std::vector<std::map<std::string, int>> classes(class_cols.size());
  // Each code is the map size plus one at the moment a value is first seen. A column A,B,A,C thus
  // gives A=1, B=2, C=3, even though the std::map itself iterates in sorted order.
  for (size_t k = 0; k < class_cols.size(); ++k) {
    for (size_t r = 1; r < phe.rows.size(); ++r) {
      const std::string& v = phe.rows[r][class_cols[k]].text;
      if (!IsMissing(v) && !classes[k].count(v)) {
        const int code = static_cast<int>(classes[k].size()) + 1;
        classes[k][v] = code;
      }
    }
    notes.push_back(strfmt("class variable %s: %d classes, coded 1..%d in the order they first appear",
                           d.nuisance_names[k].c_str(), static_cast<int>(classes[k].size()),
                           static_cast<int>(classes[k].size())));
  }

  // Map: marker,chromosome,cM.
  const Table map = ReadTable(o.map);
  // Only the first row is tested. The map is read without padding, which refuses rows of unequal
  // length, so every row has three fields.
  if (map.rows[0].size() != 3)
    fatal("\nERROR: %s has %d columns\n a map file has the columns marker,chromosome,cM", map.file.c_str(),
          static_cast<int>(map.rows[0].size()));
  struct MapMarker {
    std::string name, chrom;
    double cM;
    size_t order;
  };
  std::vector<MapMarker> map_markers;
  std::unordered_map<std::string, size_t> map_index;
  // A non-numeric third cell marks a header row. "marker,chrom,cM" is skipped, while a file that
  // starts directly with data keeps its first row.
  for (size_t r = IsNumber(map.rows[0][2].text) ? 0 : 1; r < map.rows.size(); ++r) {
    const auto& row = map.rows[r];
    MapMarker m{row[0].text, row[1].text, 0.0, map_markers.size()};
    CheckName(m.name, "marker", Where(map, row[0]));
    CheckName(m.chrom, "chromosome", Where(map, row[1]));
    if (!IsNumber(row[2].text, &m.cM))
      fatal("\nERROR: %s: position '%s' of marker %s is not a number\n the third column holds the position in cM",
            Where(map, row[2]).c_str(), row[2].text.c_str(), m.name.c_str());
    if (m.cM < 0.0)
      fatal("\nERROR: %s: position %s of marker %s is negative\n positions start at 0 cM: shift the chromosome",
            Where(map, row[2]).c_str(), row[2].text.c_str(), m.name.c_str());
    if (map_index.count(m.name))
      fatal("\nERROR: %s: marker %s appears twice in the map\n keep one position per marker", Where(map, row[0]).c_str(),
            m.name.c_str());
    map_index[m.name] = map_markers.size();
    map_markers.push_back(m);
  }

  // The VCF or BCF, record by record.
  hts_set_log_level(HTS_LOG_OFF);
  // The same call opens plain, bgzipped and BCF input.
  htsFile* fp = hts_open(o.vcf.c_str(), "r");
  if (!fp)
    fatal("\nERROR: cannot open %s as a VCF or BCF file\n check the name; the file may be plain, bgzipped (.vcf.gz) or"
          " BCF",
          o.vcf.c_str());
  bcf_hdr_t* hdr = bcf_hdr_read(fp);
  bcf1_t* rec = bcf_init();
  int32_t* gt = nullptr;
  int n_gt_arr = 0;
  // Releases the htslib objects when the function returns or unwinds. hdr and gt are held by
  // reference: gt is reallocated by bcf_get_genotypes after this point, and hdr may be null.
  struct Cleanup {
    htsFile* fp;
    bcf_hdr_t*& hdr;
    bcf1_t* rec;
    int32_t*& gt;
    ~Cleanup() {
      free(gt);
      bcf_destroy(rec);
      if (hdr) bcf_hdr_destroy(hdr);
      hts_close(fp);
    }
  } cleanup{fp, hdr, rec, gt};
  // Tested after cleanup exists, so fp is still closed. The destructor skips destroying a null
  // hdr.
  if (!hdr)
    fatal("\nERROR: %s is not a VCF or BCF file: its header cannot be read\n give the genotypes as VCF (plain or"
          " bgzipped) or BCF, with the ##fileformat and #CHROM header lines",
          o.vcf.c_str());
  const int n_samples = bcf_hdr_nsamples(hdr);
  if (n_samples == 0)
    fatal("\nERROR: %s has no samples\n the #CHROM line names one genotype column per plant", o.vcf.c_str());
  // Maps each VCF sample column to a sorted plant index. Samples not in the pedigree keep SIZE_MAX
  // and are skipped for every record.
  std::vector<size_t> sample_plant(static_cast<size_t>(n_samples), SIZE_MAX);
  std::vector<std::string> absent;
  for (int s = 0; s < n_samples; ++s) {
    auto it = plant_index.find(hdr->samples[s]);
    if (it == plant_index.end())
      absent.push_back(hdr->samples[s]);
    else
      sample_plant[static_cast<size_t>(s)] = it->second;
  }
  // If every sample is absent, the run ends. If only some are absent, a note lists at most five of
  // their names.
  if (absent.size() == static_cast<size_t>(n_samples))
    fatal("\nERROR: no sample of %s is in the pedigree %s (the first sample is %s)\n the sample names of the VCF must"
          " be the plant ids of the pedigree",
          o.vcf.c_str(), ped.file.c_str(), hdr->samples[0]);
  if (!absent.empty()) {
    std::string list;
    for (size_t k = 0; k < absent.size() && k < 5; ++k) list += (k ? ", " : "") + absent[k];
    if (absent.size() > 5) list += ", ...";
    notes.push_back(strfmt("%d VCF samples are not in the pedigree and were skipped: %s",
                           static_cast<int>(absent.size()), list.c_str()));
  }
  // Genotypes of every mapped marker found: two codes per plant.
  std::vector<std::vector<std::int16_t>> codes(map_markers.size());
  // The record number in which each map marker was read, for the duplicate message. An empty
  // codes[m] means the marker has not been seen yet.
  std::vector<long> record_of(map_markers.size(), 0);
  long record = 0;
  int unmapped = 0, multiallelic = 0, half_missing = 0;
  std::string first_unmapped;
  for (;;) {
    // bcf_read returns -1 at the end of the file and less than -1 on a read error. errcode flags a
    // record that htslib parsed with problems.
    const int ret = bcf_read(fp, hdr, rec);
    if (ret == -1) break;
    ++record;
    if (ret < -1 || rec->errcode != 0)
      fatal("\nERROR: %s, record %ld: the record cannot be read (htslib error %d)\n check the line of this record"
            " (the tab-separated columns, the contig and FORMAT fields declared in the header)",
            o.vcf.c_str(), record, ret < -1 ? ret : rec->errcode);
    // Unpacks the fields up to ID and the alleles, which the marker key and n_allele checks below
    // read.
    bcf_unpack(rec, BCF_UN_STR);
    const char* chrom = bcf_hdr_id2name(hdr, rec->rid);
    // The marker key is the ID, or CHROM:POS when the ID is missing or ".". rec->pos is 0-based,
    // so a record at 0-based 99 on chr1 becomes "chr1:100".
    const std::string id = rec->d.id && std::string(rec->d.id) != "." ? rec->d.id
                                                                       : strfmt("%s:%lld", chrom, static_cast<long long>(rec->pos) + 1);
    auto it = map_index.find(id);
    if (it == map_index.end()) {
      // Records not in the map are only counted, and only the first key is kept for the note.
      if (unmapped++ == 0) first_unmapped = id;
      continue;
    }
    const size_t m = it->second;
    const std::string where = strfmt("%s, record %ld (%s %s:%lld)", o.vcf.c_str(), record, id.c_str(), chrom,
                                     static_cast<long long>(rec->pos) + 1);
    // A non-empty code vector means an earlier record already filled this marker.
    if (!codes[m].empty())
      fatal("\nERROR: %s: marker %s appeared before, in record %ld\n keep one record per marker", where.c_str(),
            id.c_str(), record_of[m]);
    if (rec->n_allele > 2) ++multiallelic;
    if (rec->n_allele > 999)
      fatal("\nERROR: %s: %d alleles\n a marker may have at most 999 alleles", where.c_str(), rec->n_allele);
    // gt is reused across records: bcf_get_genotypes enlarges it as needed and keeps n_gt_arr as
    // its size. ngt counts the values over all samples.
    const int ngt = bcf_get_genotypes(hdr, rec, &gt, &n_gt_arr);
    if (ngt <= 0)
      fatal("\nERROR: %s: no GT field\n the genotypes are read from the GT field of FORMAT", where.c_str());
    // ngt holds the same number of slots for every sample, e.g. 200 values for 100 samples gives
    // ploidy 2. Shorter calls are padded with vector_end and counted below.
    const int ploidy = ngt / n_samples;
    // Every plant starts at code 0, meaning missing, for this marker. This covers plants absent
    // from the VCF and calls skipped below.
    codes[m].assign(2 * plants.size(), 0);
    record_of[m] = record;
    for (int s = 0; s < n_samples; ++s) {
      const size_t p = sample_plant[static_cast<size_t>(s)];
      if (p == SIZE_MAX) continue;
      const int32_t* g = gt + static_cast<ptrdiff_t>(s) * ploidy;
      int n = 0;
      while (n < ploidy && g[n] != bcf_int32_vector_end) ++n;
      // A lone "." is read as a missing diploid call. Any other count besides two stops the run.
      if (n == 1 && bcf_gt_is_missing(g[0])) continue;  // "." for the whole call
      if (n != 2)
        fatal("\nERROR: %s: sample %s has %d alleles in GT\n the data file takes diploid genotypes (two alleles per"
              " marker); write haploid calls as homozygous diploid calls",
              where.c_str(), hdr->samples[s], n);
      // "./." stays missing. "0/." is counted as half missing and is also left missing.
      if (bcf_gt_is_missing(g[0]) || bcf_gt_is_missing(g[1])) {
        if (bcf_gt_is_missing(g[0]) != bcf_gt_is_missing(g[1])) ++half_missing;
        continue;
      }
      for (int k = 0; k < 2; ++k)
        if (bcf_gt_allele(g[k]) >= rec->n_allele)
          fatal("\nERROR: %s: sample %s has allele %d in GT, but the record has %d alleles (0 to %d)\n correct the"
                " genotype or the ALT column of the record",
                where.c_str(), hdr->samples[s], bcf_gt_allele(g[k]), rec->n_allele, rec->n_allele - 1);
      // Codes are the allele index plus one, so 0/1 gives 1,2 and 1/2 gives 2,3, keeping 0 for
      // missing. Plant p's two codes sit at 2p and 2p+1.
      codes[m][2 * p] = static_cast<std::int16_t>(bcf_gt_allele(g[0]) + 1);
      codes[m][2 * p + 1] = static_cast<std::int16_t>(bcf_gt_allele(g[1]) + 1);
    }
  }
  if (unmapped)
    notes.push_back(strfmt("%d VCF records have no position in %s and were skipped (the first: %s)", unmapped,
                           map.file.c_str(), first_unmapped.c_str()));
  if (multiallelic)
    notes.push_back(strfmt("%d multi-allelic sites kept, with allele codes 1 = REF, 2 = first ALT, 3 = second ALT, ...",
                           multiallelic));
  if (half_missing) notes.push_back(strfmt("%d genotypes with one allele missing written as missing", half_missing));

  // Groups in the order of the map file; markers by position.
  std::vector<size_t> kept;
  int not_genotyped = 0;
  // Map markers that no VCF record filled are counted for the note and dropped.
  for (size_t m = 0; m < map_markers.size(); ++m) {
    if (codes[m].empty())
      ++not_genotyped;
    else
      kept.push_back(m);
  }
  if (not_genotyped)
    notes.push_back(strfmt("%d markers of %s are not in %s and were left out", not_genotyped, map.file.c_str(),
                           o.vcf.c_str()));
  if (kept.empty())
    fatal("\nERROR: no marker of %s has a position in %s\n the marker names of the map must be the IDs of the VCF"
          " records (or CHROM:POS for records without an ID)",
          o.vcf.c_str(), map.file.c_str());
  // Chromosomes in the order they first appear among the kept markers, which follow map-file
  // order.
  std::vector<std::string> chrom_order;
  for (size_t m : kept)
    if (std::find(chrom_order.begin(), chrom_order.end(), map_markers[m].chrom) == chrom_order.end())
      chrom_order.push_back(map_markers[m].chrom);
  std::vector<size_t> order;
  for (const std::string& c : chrom_order) {
    ImportGroup g;
    g.name = c;
    std::vector<size_t> in;
    for (size_t m : kept)
      if (map_markers[m].chrom == c) in.push_back(m);
    // stable_sort keeps map-file order among markers at equal cM.
    std::stable_sort(in.begin(), in.end(), [&](size_t a, size_t b) { return map_markers[a].cM < map_markers[b].cM; });
    for (size_t m : in) {
      g.markers.push_back({map_markers[m].name, map_markers[m].cM});
      // order lists the kept markers by chromosome, then by position. Every plant's scores follow
      // this order.
      order.push_back(m);
    }
    // A one-marker group is still written but is marked not included.
    if (g.markers.size() < 2) {
      g.included = false;
      notes.push_back("chromosome " + c + " has one marker: written, but left out of the analysis (indiC 0)");
    }
    d.groups.push_back(std::move(g));
  }
  bool any_included = false;
  for (const ImportGroup& g : d.groups) any_included = any_included || g.included;
  // Marker intervals are needed, so at least one group must hold two markers.
  if (!any_included)
    fatal("\nERROR: no chromosome has two or more mapped markers\n QTL are mapped between markers: a linkage group"
          " needs at least two");

  // Plants: generation number as cohort (founders 1).
  std::unordered_map<std::string, int> generation;
  int genotyped = 0;
  for (size_t i = 0; i < plants.size(); ++i) {
    const PedPlant& q = plants[i];
    ImportPlant p;
    // Plants come parents first, so every parent's generation is already known. Founders get 1,
    // and a child gets one more than its later parent, e.g. parents of generations 1 and 3 give 4.
    // Designation words and "0" are not in generation.
    int gen = 1;
    for (const std::string* par : {&q.p1, &q.p2})
      if (auto it = generation.find(*par); it != generation.end()) gen = std::max(gen, it->second + 1);
    generation[q.id] = gen;
    p.cohort = gen;
    p.name = q.id;
    p.parent1 = q.p1;
    p.parent2 = q.p2;
    // Equals i, since plant_index was built from this same sorted vector.
    const size_t pi = plant_index.at(q.id);
    const size_t r = phe_row[pi];
    for (size_t k = 0; k < class_cols.size(); ++k) {
      // A plant without a phenotype row reads "", which is missing and is written "-". at(v) finds
      // every non-missing value, because each one was coded above.
      const std::string v = r == SIZE_MAX ? "" : phe.rows[r][class_cols[k]].text;
      p.nuisance.push_back(IsMissing(v) ? "-" : std::to_string(classes[k].at(v)));
    }
    for (size_t j : trait_cols) {
      const std::string v = r == SIZE_MAX ? "" : phe.rows[r][j].text;
      p.traits.push_back(IsMissing(v) ? "-" : v);
    }
    bool any = false;
    // Two scores per kept marker, in output order, with 0 for missing.
    for (size_t m : order) {
      p.scores.push_back(codes[m][2 * pi]);
      p.scores.push_back(codes[m][2 * pi + 1]);
    }
    // A plant counts as genotyped when some VCF sample names it, even if all of its calls are
    // missing.
    for (size_t s = 0; s < sample_plant.size() && !any; ++s) any = sample_plant[s] == pi;
    genotyped += any ? 1 : 0;
    d.plants.push_back(std::move(p));
  }
  if (genotyped < static_cast<int>(plants.size()))
    notes.push_back(strfmt("%d pedigree plants are not in the VCF: written with missing scores",
                           static_cast<int>(plants.size()) - genotyped));
  // The summary goes in front of all notes gathered so far.
  notes.insert(notes.begin(), strfmt("pedigree of %d plants (%d genotyped), %d markers on %d chromosomes, %d trait(s),"
                                     " %d class variable(s)",
                                     static_cast<int>(plants.size()), genotyped, static_cast<int>(order.size()),
                                     static_cast<int>(d.groups.size()), static_cast<int>(trait_cols.size()),
                                     static_cast<int>(class_cols.size())));
  d.source = std::filesystem::path(o.vcf).filename().string() + " with " +
             std::filesystem::path(o.pedigree).filename().string() + ", " +
             std::filesystem::path(o.phenotypes).filename().string() + " and " +
             std::filesystem::path(o.map).filename().string();
  d.allele_legend = "allele codes: 1 = REF, 2 = first ALT, 3 = second ALT, ... of the VCF record; - = missing";
  d.addGENE = 5;
  d.domGENE = 0;
  d.design_comments = {"A pedigree of crosses: additive QTL effects (domGENE 0). Set domGENE 5 as well to",
                       "fit dominance when the pedigree holds both homozygous and heterozygous offspring",
                       "of the same parents (selfings, F2-like generations)."};
  return d;
}

#endif

}  // namespace morvane::import
