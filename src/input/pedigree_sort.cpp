// Pedigree order of the data file: parents must come before their offspring.
// A file in any line order is read in the order of the move-and-restart sort;
// that order is computed here in linear time.

#include <cctype>
#include <fstream>
#include <unordered_map>

#include "input/input.h"
#include "input/input_text.h"
#include "numlib/format.h"
#include "numlib/outfile.h"

namespace morvane {

namespace {


// Builds the opening shared by every single-parent error: the heading, the individual's name with
// its line in brackets, and the two parent texts on aligned lines below it.
std::string single_parent_head(int line, std::string_view name, std::string_view p1, std::string_view p2) {
  return "\n\nError:  Single parent known" + strfmt("\n%-10s %s [%d]", "Individual", str(name).c_str(), line) +
         strfmt("\n%-10s %s\n%-10s %s", "Parents", str(p1).c_str(), "", str(p2).c_str());
}

}  // namespace

// Returns 0 when both parents are "0", when only an INBRED designation stands beside an unknown
// first parent, or when both parents are given. Returns 1 for a known first parent with an unknown
// second, 2 for an unknown first parent with a selfed or doubled-haploid designation, and 3 for
// any other unknown first parent with a known second. The message is cleared first, so a 0 return
// leaves it empty. BufferSortPedigree throws on any nonzero result.
int VerifySingleParentKnown(int line, std::string_view name, std::string_view parent1, std::string_view parent2,
                            std::string& message) {
  message.clear();
  // Only consulted when the first parent is "0"; a known first parent with a designated second
  // reaches the final return 0.
  const int d2 = parent_designation(parent2);
  if (parent1 == "0") {
    if (parent2 == "0" || d2 == kInbred) return 0;
    if (d2 == kSelfed || d2 == kDoubledHaploid) {
      message = single_parent_head(line, name, parent1, parent2) +
                "\ninproper use of doubled haploid or selfed individual" + "\nfounders may only be defined as INBRED";
      return 2;
    }
    message = single_parent_head(line, name, parent1, parent2) +
              "\nPs. Also check #columns for (a)traits, (b)nuisances, (c)markers";
    return 3;
  }
  if (parent2 == "0") {
    message = single_parent_head(line, name, parent1, parent2) +
              "\nPs. Also check #columns for (a)traits, (b)nuisances, (c)markers";
    return 1;
  }
  return 0;
}

// p1 and p2 hold 0-based parent lines, -1 for none. On success, order is a permutation of 0..n-1
// with every parent ahead of its offspring. Each pass either places the front line or moves one
// unplaced parent to the front. A moved line stays on path until it is placed, so there are at
// most n moves and n placements, and the sort stays linear. On a cycle it returns false with cycle
// filled, and order is left partial.
bool pedigree_order(const ivector& p1, const ivector& p2, ivector& order, ivector& cycle) {
  const int n = static_cast<int>(p1.size());
  order.clear();
  cycle.clear();
  // The lines not yet placed, in their current order, as a linked list: the
  // sort only ever takes the front line or moves a line to the front.
  ivector next(static_cast<size_t>(n)), prev(static_cast<size_t>(n));
  // Initial list is the file order 0, 1, ..., n-1, with -1 ending it in both directions.
  for (int i = 0; i < n; ++i) {
    next[static_cast<size_t>(i)] = i + 1 < n ? i + 1 : -1;
    prev[static_cast<size_t>(i)] = i - 1;
  }
  int head = n > 0 ? 0 : -1;
  std::vector<char> placed(static_cast<size_t>(n), 0), on_path(static_cast<size_t>(n), 0);
  ivector path;  // lines waiting at the front for a parent to be placed
  order.reserve(static_cast<size_t>(n));
  while (head >= 0) {
    const int L = head;
    const auto l = static_cast<size_t>(L);
    int q = -1;
    // The first parent is resolved before the second, so a line waits first for p1 and then, once
    // p1 is placed, for p2.
    if (p1[l] >= 0 && !placed[static_cast<size_t>(p1[l])])
      q = p1[l];
    else if (p2[l] >= 0 && !placed[static_cast<size_t>(p2[l])])
      q = p2[l];
    if (q < 0) {
      order.push_back(L);
      placed[l] = 1;
      // A waiting line only returns to the front when everything pushed after it has been placed,
      // so it is path.back() here.
      if (on_path[l]) {
        on_path[l] = 0;
        path.pop_back();
      }
      head = next[l];
      // The new head must have no predecessor, since the move-to-front code below treats prev ==
      // -1 as the front.
      if (head >= 0) prev[static_cast<size_t>(head)] = -1;
      continue;
    }
    // Each path entry has the next entry as a parent, because the parent moved to the front is
    // pushed next if it must wait in turn.
    if (!on_path[l]) {
      on_path[l] = 1;
      path.push_back(L);
    }
    // q is unplaced and already waiting (or is L itself), so q → ... → L → q is a loop of parent
    // links.
    if (q == L || on_path[static_cast<size_t>(q)]) {
      // Searches back for q; the cycle is q through the end of path. Example: path [A,B,C] with
      // L=C and q=A stops at k=1 and gives cycle [A,B,C]. When q==L, k stops at the last entry and
      // the cycle is [L].
      size_t k = path.size();
      while (k > 0 && path[k - 1] != q) --k;
      cycle.assign(path.begin() + static_cast<std::ptrdiff_t>(k > 0 ? k - 1 : 0), path.end());
      return false;
    }
    // Move q to the front.
    const auto uq = static_cast<size_t>(q);
    // q is neither L nor waiting, so it is some unplaced line behind the head; it is unlinked from
    // its place and relinked in front of L.
    if (prev[uq] >= 0) next[static_cast<size_t>(prev[uq])] = next[uq];
    if (next[uq] >= 0) prev[static_cast<size_t>(next[uq])] = prev[uq];
    prev[uq] = -1;
    next[uq] = head;
    prev[static_cast<size_t>(head)] = q;
    head = q;
  }
  return true;
}

namespace {

// A parent name without a line of its own: names the child and the line, and
// says what the usual causes are.
[[noreturn]] void MissingParent(const Run& run, const char* which, std::string_view line, int line_no,
                                std::string_view child, std::string_view parent, bool first_line) {
  // Any throw happens after the hint is chosen; the item count decides between the column-count
  // hint and the quote/header hint.
  std::vector<std::string_view> items;
  const int found = split_items(line, items);
  std::string msg = strfmt("\nERROR: %s parent %s (%d) not in pedigree!", which, str(parent).c_str(), line_no);
  msg += strfmt("\n plant %s on line %d of %s names %s as its %s parent, but no line of the file is plant %s.",
                str(child).c_str(), line_no, run.par.datafile.c_str(), str(parent).c_str(),
                std::string(which) == "1st" ? "first" : "second", str(parent).c_str());
  msg += "\n Every parent needs a line of its own (a founder is written: name 0 0); names are case-sensitive.";
  if (found != data_columns(run))
    msg += ColumnCountHint(run, line, found, data_columns(run), first_line);
  else
    msg += QuoteOrHeaderHint(line, first_line);
  throw FatalError(msg);
}

}  // namespace

// Checks items in order: the first one wrapped in matching single or double quotes gives the quote
// hint. Only on the file's first line does a first item that is not an integer give the header
// hint. Otherwise the result is empty.
std::string QuoteOrHeaderHint(std::string_view line, bool first_line) {
  std::vector<std::string_view> items;
  split_items(line, items);
  for (std::string_view item : items)
    if (item.size() >= 2 && (item.front() == '"' || item.front() == '\'') && item.back() == item.front())
      return strfmt("\n %s is written in quotes: names and scores are written without quotes (from R: write.table"
                    "(..., quote = FALSE)).",
                    str(item).c_str());
  int cohort = 0;
  if (first_line && !items.empty() && !parse_int(items[0], cohort))
    return strfmt("\n The line starts with '%s', not a cohort code: is it a header row? Comment it out with ';' at"
                  " the start of the line.",
                  str(items[0]).c_str());
  return std::string();
}

std::string ColumnCountHint(std::string_view line, int found, int expected, int ncolN, int ncolT, int loci,
                            bool first_line) {
  // Quote and header hints win over the count-based hints below, but the count line always comes
  // first.
  std::string hint = strfmt("\n the line has %d items; %d are expected: 4 + ncolN %d + ncolT %d + 2 x %d marker loci"
                            " (two scores per marker).",
                            found, expected, ncolN, ncolT, loci);
  if (const std::string special = QuoteOrHeaderHint(line, first_line); !special.empty()) return hint + special;
  if (found > expected) {
    // A comma between digits: a decimal comma, which splits one value into two.
    for (size_t k = 1; k + 1 < line.size(); ++k) {
      if (line[k] != ',' || !std::isdigit(static_cast<unsigned char>(line[k - 1])) ||
          !std::isdigit(static_cast<unsigned char>(line[k + 1])))
        continue;
      // Widens the comma to its digit run, taking a leading '-' too. Example: "x -12,5 y" gives
      // value "-12,5", and point[k-a] turns it into "-12.5".
      size_t a = k, b = k + 1;
      while (a > 0 && (std::isdigit(static_cast<unsigned char>(line[a - 1])) || line[a - 1] == '-')) --a;
      while (b < line.size() && std::isdigit(static_cast<unsigned char>(line[b]))) ++b;
      std::string value(line.substr(a, b - a)), point = value;
      point[k - a] = '.';
      return hint + strfmt("\n '%s' looks like a number with a decimal comma: a comma separates items in the data "
                           "file; write %s.",
                           value.c_str(), point.c_str());
    }
    return hint + "\n Is a name written with a blank (or a comma) in it? Names may not contain blanks or commas;"
                  " write Red_Delicious, not Red Delicious.";
  }
  return hint + "\n Check the numbers of trait, nuisance and marker columns in the parameter file (ncolT, ncolN,"
                " nmrkrC) against the line: every marker takes two scores, one per allele.";
}

// ncolN is not read from the parameters: it is whatever of expected remains after the 4 leading
// items, ncolT and two scores per locus. Example: expected 20, ncolT 3 and 5 loci give ncolN =
// 20-4-3-10 = 3.
std::string ColumnCountHint(const Run& run, std::string_view line, int found, int expected, bool first_line) {
  const RunParams& par = run.par;
  int loci = 0;
  for (const ChromRecord& c : run.chr) loci += c.n_loci;
  return ColumnCountHint(line, found, expected, expected - 4 - par.ncolT - 2 * loci, par.ncolT, loci, first_line);
}

// Reads the name and the two parent texts from items 1 to 3 of each line, checks them, and
// resolves parents to lines by first occurrence of the name. Parents that come after their
// offspring are logged to pedsort.log. order receives 1-based line numbers in reading order. Every
// error throws, and both successful paths return 0.
int BufferSortPedigree(Run& run, const std::vector<std::string_view>& lines, int count, ivector& order,
                       const std::vector<int>* line_no) {
  std::ostream& con = run.con();
  const auto n = static_cast<size_t>(count);
  // Line number of cleaned line i as the file (and an editor) counts it.
  auto file_line = [&](size_t i) { return line_no && i < line_no->size() ? (*line_no)[i] : static_cast<int>(i) + 1; };
  CheckedOutFile log(run.work_path("pedsort.log"));
  std::vector<std::string_view> name(n), par1(n), par2(n), items;
  for (size_t i = 0; i < n; ++i) {
    int k = first_items(lines[i], 4, items);
    // Fewer than four leading items: the full item count goes into the fatal message.
    if (k < 4) {
      const int found = split_items(lines[i], items);
      fatal("\nerror number of columns in %s: %d, line %d contains %d columns aborting%s", run.par.datafile.c_str(),
            data_columns(run), file_line(i), found, ColumnCountHint(run, lines[i], found, data_columns(run), i == 0).c_str());
    }
    CheckName(items[1], "name of an individual", run.par.datafile, file_line(i));
    CheckName(items[2], "name of a first parent", run.par.datafile, file_line(i));
    CheckName(items[3], "name of a second parent", run.par.datafile, file_line(i));
    name[i] = items[1];
    par1[i] = parent_text(items[2]);
    par2[i] = parent_text(items[3]);
  }
  std::string message;
  for (size_t i = 0; i < n; ++i)
    if (VerifySingleParentKnown(file_line(i), name[i], par1[i], par2[i], message) != 0)
      throw FatalError(message);

  // First line of every name.
  std::unordered_map<std::string_view, int> line_of;
  line_of.reserve(n * 2);
  // emplace keeps the first line of a duplicated name, so every later copy resolves to that first
  // line.
  for (size_t i = 0; i < n; ++i) line_of.emplace(name[i], static_cast<int>(i));

  // Each link is printed as child then parent. Since each cycle entry's parent is the next entry
  // and the first entry is the last one's parent, k=0 pairs the last entry with the first. Only
  // the first 20 links are listed.
  auto cycle_error = [&](const ivector& cyc) {
    const auto first = static_cast<size_t>(cyc.front());
    std::string msg =
        strfmt("\nERROR: the pedigree contains a cycle: individual %s (line %d) is among its own ancestors",
               str(name[first]).c_str(), file_line(first));
    for (size_t k = 0; k < cyc.size() && k < 20; ++k) {
      const auto child = static_cast<size_t>(cyc[k == 0 ? cyc.size() - 1 : k - 1]);
      const auto parent = static_cast<size_t>(cyc[k]);
      msg += strfmt("\n %s (line %d) has parent %s (line %d)", str(name[child]).c_str(), file_line(child),
                    str(name[parent]).c_str(), file_line(parent));
    }
    if (cyc.size() > 20) msg += strfmt("\n ... (%d individuals on the cycle)", static_cast<int>(cyc.size()));
    msg += "\nNow exiting Morvane";
    throw FatalError(msg);
  };

  // Parent lines: -1 for none (unknown or a designation).
  ivector p1(n, -1), p2(n, -1);
  int after = 0;
  for (size_t i = 0; i < n; ++i) {
    // A designation is accepted only as a second parent; as a first parent it is fatal.
    if (parent_designation(par1[i]) != 0)
      fatal("\nError in parent identification %d %s parents: %s %s", file_line(i), str(name[i]).c_str(),
            str(par1[i]).c_str(), str(par2[i]).c_str());
    if (par1[i] == "0") continue;
    auto it = line_of.find(par1[i]);
    if (it == line_of.end())
      MissingParent(run, "1st", lines[i], file_line(i), name[i], par1[i], i == 0);
    p1[i] = it->second;
    // Naming oneself as first parent is reported as a one-line cycle.
    if (p1[i] == static_cast<int>(i)) cycle_error(ivector{p1[i]});
    if (p1[i] > static_cast<int>(i)) {
      log << strfmt("\nWARNING: 1st parent(%d) AFTER individual(%d)", static_cast<int>(i) + 1, p1[i] + 1)
          << strfmt("  %s %s %s", str(name[i]).c_str(), str(par1[i]).c_str(), str(par2[i]).c_str());
      ++after;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // A second parent that is "0", that starts with '-', or that is a designation keeps p2 at -1.
    if (par2[i] == "0" || par2[i][0] == '-' || parent_designation(par2[i]) != 0) continue;
    auto it = line_of.find(par2[i]);
    if (it == line_of.end())
      MissingParent(run, "2nd", lines[i], file_line(i), name[i], par2[i], i == 0);
    p2[i] = it->second;
    if (p2[i] == static_cast<int>(i)) cycle_error(ivector{p2[i]});
    if (p2[i] > static_cast<int>(i)) {
      log << strfmt("\nWARNING: 2nd parent(%d) AFTER individual(%d)", static_cast<int>(i) + 1, p2[i] + 1)
          << strfmt("  %s %s %s", str(name[i]).c_str(), str(par1[i]).c_str(), str(par2[i]).c_str());
      ++after;
    }
  }

  order.assign(n, 0);
  // No parent follows its offspring, so the file order is already valid and no sort file is
  // written.
  if (after == 0) {
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i) + 1;
    oprintf(con, "\nPedigree sorted OK");
    return 0;
  }

  ivector sorted, cyc;
  // Self-parenting was already thrown above, so a cycle found here spans two or more lines.
  if (!pedigree_order(p1, p2, sorted, cyc)) cycle_error(cyc);
  ivector position(n);
  for (size_t h = 0; h < n; ++h) {
    order[h] = sorted[h] + 1;
    // position maps a line to its 1-based place in the sorted order, the inverse of order.
    position[static_cast<size_t>(sorted[h])] = static_cast<int>(h) + 1;
  }
  // A parent's sorted place, 0 for "0", and -1 for a designation that has no line of its own.
  auto parent_index = [&](int line, std::string_view text) {
    if (line >= 0) return position[static_cast<size_t>(line)];
    return text == "0" ? 0 : -1;
  };
  log << "\n\nAFTER sorting:";
  for (size_t h = 0; h < n; ++h) {
    const auto i = static_cast<size_t>(sorted[h]);
    // Only the lines that moved are logged.
    if (i == h) continue;
    log << strfmt("\n %3d: %3d %3d %3d", static_cast<int>(i) + 1, static_cast<int>(h) + 1, parent_index(p1[i], par1[i]),
                  parent_index(p2[i], par2[i]))
        << strfmt(" %25s %25s %25s", str(name[i]).c_str(), str(par1[i]).c_str(), str(par2[i]).c_str());
  }
  oprintf(con, "\nPedigree was NOT sorted: Sorted pedigree in file 'morvane.sort'");
  CheckedOutFile sorted_file(run.work_path("morvane.sort"));
  // Every line is preceded by a newline, so morvane.sort starts with an empty line.
  for (size_t h = 0; h < n; ++h) {
    sorted_file << '\n';
    sorted_file << lines[static_cast<size_t>(sorted[h])];
  }
  return 0;
}

}  // namespace morvane
