#include "structure/connectivity.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "structure/messages.hpp"

namespace quendar {

namespace {

[[noreturn]] void read_error() {
  fatal("(//,' Error in rconec: error when reading the .sle file, must stop',//)");
}

// Integer of a fixed-column field: blanks are ignored and an empty field is 0.
bool field_int(std::string_view f, int64_t& v) {
  std::string t;
  for (char c : f)
    if (c != ' ') t.push_back(c);
  if (t.empty()) {
    v = 0;
    return true;
  }
  return io::try_int(t, v);
}

// The bond count of the line "Number of bonds :   N". The number after the label's
// colon is taken wherever it stands; a line without the label must hold the count in
// columns 21-28. A line that gives no count stops the run naming it, rather than
// reading no bonds (and so no water groups).
int64_t bond_count(const std::string& line, const std::string& path, int64_t lineno) {
  const std::string_view l(line);
  const std::string_view label = "Number of bonds";
  int64_t nb = -1;
  if (const size_t k = l.find(label); k != std::string_view::npos) {
    const size_t colon = l.find(':', k + label.size());
    if (colon != std::string_view::npos) {
      const std::string_view rest = l.substr(colon + 1);
      const size_t b = rest.find_first_not_of(' ');
      if (b != std::string_view::npos) {
        const std::string_view word = rest.substr(b, rest.find(' ', b) - b);
        if (!io::try_int(word, nb)) nb = -1;
      }
    }
  } else if (l.size() >= 28 && l.substr(20, 8).find_first_not_of(' ') != std::string_view::npos) {
    if (!field_int(l.substr(20, 8), nb)) nb = -1;
  }
  if (nb < 0)
    file_error("rconec", path, lineno, "no bond count \"Number of bonds :  N\" on this line");
  return nb;
}

}  // namespace

void rconec(const AlchemyOptions& aopt, WorkType work, const RunState& run, const StructureCounts& cnt,
            const StructureArrays& arr, ConnectivityState& con, GroupState& grp, int32_t numsle, int32_t nato) {
  const std::string path = run.nom3.substr(0, run.nom3.find_last_not_of(' ') + 1) + ".sle";
  int64_t lineno = 5 + int64_t{cnt.natr};
  std::string line;
  auto next = [&] {
    if (io::read_line(numsle, line) != io::ReadResult::ok) read_error();
    ++lineno;
  };
  next();
  next();
  next();
  const int64_t nb = bond_count(line, path, lineno);
  {
    // Four bonds take at least one line of 32 columns: a count the file cannot hold
    // is refused before anything is sized from it.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (!ec && nb > 4 * static_cast<int64_t>(bytes / 32 + 1))
      file_error("rconec", path, lineno, "bond count " + std::to_string(nb) + " larger than the file holds");
  }
  next();

  int64_t nw = 0;
  const int32_t* nt = arr.ntype.base();
#pragma omp parallel for reduction(+ : nw) schedule(static) num_threads(team_for(nato))
  for (int32_t i = 1; i <= nato; ++i) nw += nt[i] == 10;

  if (3 * nw == nato) {
    con.maxbon = con.maxang = con.maxtor = 0;
  } else {
    con.maxbon = static_cast<int32_t>(std::max<int64_t>(1, nb - 2 * nw));
    con.maxang = 2 * con.maxbon;
    con.maxtor = 6 * con.maxbon;
  }
  if (aopt.calch) {
    con.maxbon += 100;
    con.maxtor += 500;
  }
  con.mbond.allocate(Range(2), Range(0, con.maxbon));
  con.mtor.allocate(Range(4), Range(0, con.maxtor));

  // Water group of which each atom is the oxygen.
  Array<int32_t> num_molh(Range(cnt.maxat));
  memset_i32(grp.molh.data(), grp.molh.size(), 0);
  memset_i32(num_molh.data(), num_molh.size(), 0);
  grp.nwi = 1;
  grp.nwf = 0;
  con.nbond = 0;

  const int64_t nrec = (nb + 3) / 4;
  for (int64_t r = 0; r < nrec; ++r) {
    if (io::read_line(numsle, line) != io::ReadResult::ok)
      file_error("rconec", path, lineno + 1,
                 "bond records end after " + std::to_string(4 * r) + " of " + std::to_string(nb) + " bonds");
    ++lineno;
    int64_t f[8];
    for (int c = 0; c < 8; ++c)
      if (!field_int(std::string_view(line).substr(static_cast<size_t>(8 * c), 8), f[c])) read_error();
    for (int c = 0; c < 8; c += 2) {
      if (std::llabs(f[c]) + std::llabs(f[c + 1]) == 0) continue;
      for (int e = 0; e < 2; ++e) {
        const int64_t a = f[c + e];
        if (a < 1 || a > cnt.natr || arr.neq(a) > nato)
          file_error("rconec", path, lineno,
                     "bond to atom " + std::to_string(a) + ", not an atom of the file");
      }
      const int32_t a = arr.neq(f[c]), b = arr.neq(f[c + 1]);
      const bool alch = alchemical_site_setup(aopt, work) && (arr.neq_alc(a) != 0 || arr.neq_alc(b) != 0);
      if (!alch && (arr.ntype(a) == 10 || arr.ntype(b) == 10)) {
        const int32_t o = arr.ntype(b) == 10 ? b : a;
        const int32_t h = o == b ? a : b;
        // A water is one oxygen with two distinct hydrogens: the group frames are
        // built from exactly those three atoms.
        auto bad_water = [&](const std::string& why) {
          file_error("rconec", path, lineno, "water oxygen " + std::to_string(arr.neq2(o)) + " " + why);
        };
        if (arr.ntype(h) == 10) bad_water("bonded to another water oxygen");
        if (num_molh(o) != 0) {
          const int32_t g = num_molh(o);
          if (grp.molh(8 * g - 6) == h) bad_water("has the same hydrogen bonded twice");
          if (grp.molh(8 * g - 5) != 0) bad_water("has more than two hydrogens");
        }
        if (num_molh(o) == 0) {
          if (grp.nwf + 1 > cnt.maxmol)
            file_error("rconec", path, lineno, "more water groups than the group table holds");
          ++grp.nwf;
          num_molh(o) = grp.nwf;
          grp.molh(8 * grp.nwf - 7) = o;
          grp.molh(8 * grp.nwf - 6) = h;
        } else {
          grp.molh(8 * num_molh(o) - 5) = h;
        }
        continue;
      }
      if (con.nbond + 1 > con.maxbon) file_error("rconec", path, lineno, "more bonds than the bond list holds");
      ++con.nbond;
      con.mbond(1, con.nbond) = a;
      con.mbond(2, con.nbond) = b;
    }
  }
  for (int32_t g = grp.nwi; g <= grp.nwf; ++g)
    if (grp.molh(8 * g - 5) == 0)
      file_error("rconec", path, lineno,
                 "water oxygen " + std::to_string(arr.neq2(grp.molh(8 * g - 7))) + " has one hydrogen, not two");
  if (!aopt.calch)
    for (int32_t i = 1; i <= nato; ++i)
      if (arr.ntype(i) == 10 && num_molh(i) == 0)
        file_error("rconec", path, lineno, "water oxygen " + std::to_string(arr.neq2(i)) + " has no hydrogen");
  con.call_water = 3 * (grp.nwf - grp.nwi + 1) == nato;

  // Bonds of each atom, at most max_bonds_atom: the per-atom bond table gets as many
  // rows as the most bonds one atom has.
  std::vector<int32_t> per_atom(static_cast<size_t>(std::max(nato, 1)) + 1, 0);
  int32_t rows = 0;
  for (int32_t k = 1; k <= con.nbond; ++k) {
    const int32_t i = con.mbond(1, k), j = con.mbond(2, k);
    int32_t& ni = per_atom[static_cast<size_t>(i)];
    int32_t& nj = per_atom[static_cast<size_t>(j)];
    if (ni == max_bonds_atom || nj == max_bonds_atom)
      fatal("(//,' Error in rconec: nmax_bond too small, must stop ',2(i6,2x),//)", arr.neq2(i), arr.neq2(j));
    rows = std::max({rows, ++ni, ++nj});
  }
  con.list_stretch.allocate(Range(0, rows), Range(nato));
  for (int32_t k = 1; k <= con.nbond; ++k) {
    const int32_t i = con.mbond(1, k), j = con.mbond(2, k);
    con.list_stretch(++con.list_stretch(0, i), i) = k;
    con.list_stretch(++con.list_stretch(0, j), j) = k;
  }
}

}  // namespace quendar
