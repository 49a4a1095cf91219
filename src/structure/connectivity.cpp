#include "structure/connectivity.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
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

}  // namespace

void rconec(int32_t numsle, int32_t nato) {
  auto& s = partage;
  const std::string path = s.nom3.substr(0, s.nom3.find_last_not_of(' ') + 1) + ".sle";
  int64_t lineno = 5 + int64_t{s.natr};
  std::string line;
  auto next = [&] {
    if (io::read_line(numsle, line) != io::ReadResult::ok) read_error();
    ++lineno;
  };
  next();
  next();
  next();
  int64_t nb = 0;
  if (!field_int(std::string_view(line).substr(20, 8), nb) || nb < 0) read_error();
  next();

  int64_t nw = 0;
  const int32_t* nt = s.ntype.base();
#pragma omp parallel for reduction(+ : nw) schedule(static)
  for (int32_t i = 1; i <= nato; ++i) nw += nt[i] == 10;

  if (3 * nw == nato) {
    s.maxbon = s.maxang = s.maxtor = 0;
  } else {
    s.maxbon = static_cast<int32_t>(std::max<int64_t>(1, nb - 2 * nw));
    s.maxang = 2 * s.maxbon;
    s.maxtor = 6 * s.maxbon;
  }
  if (s.calch) {
    s.maxbon += 100;
    s.maxtor += 500;
  }
  s.mbond.allocate(Range(2), Range(0, s.maxbon));
  s.mtor.allocate(Range(4), Range(0, s.maxtor));

  // Water group of which each atom is the oxygen.
  Array<int32_t> num_molh(Range(s.maxat));
  memset_i32(s.molh.data(), s.molh.size(), 0);
  memset_i32(num_molh.data(), num_molh.size(), 0);
  s.nwi = 1;
  s.nwf = 0;
  s.nbond = 0;

  const int64_t nrec = (nb + 3) / 4;
  for (int64_t r = 0; r < nrec; ++r) {
    next();
    int64_t f[8];
    for (int c = 0; c < 8; ++c)
      if (!field_int(std::string_view(line).substr(static_cast<size_t>(8 * c), 8), f[c])) read_error();
    for (int c = 0; c < 8; c += 2) {
      if (std::llabs(f[c]) + std::llabs(f[c + 1]) == 0) continue;
      for (int e = 0; e < 2; ++e) {
        const int64_t a = f[c + e];
        if (a < 1 || a > s.natr || s.neq(a) > nato)
          file_error("rconec", path, lineno,
                     "bond to atom " + std::to_string(a) + ", not an atom of the file");
      }
      const int32_t a = s.neq(f[c]), b = s.neq(f[c + 1]);
      const bool alch = s.calch && s.n_alchem == 0 && (s.neq_alc(a) != 0 || s.neq_alc(b) != 0);
      if (!alch && (s.ntype(a) == 10 || s.ntype(b) == 10)) {
        const int32_t o = s.ntype(b) == 10 ? b : a;
        const int32_t h = o == b ? a : b;
        if (num_molh(o) == 0) {
          if (s.nwf + 1 > s.maxmol)
            file_error("rconec", path, lineno, "more water groups than the group table holds");
          ++s.nwf;
          num_molh(o) = s.nwf;
          s.molh(8 * s.nwf - 7) = o;
          s.molh(8 * s.nwf - 6) = h;
        } else {
          s.molh(8 * num_molh(o) - 5) = h;
        }
        continue;
      }
      if (s.nbond + 1 > s.maxbon) file_error("rconec", path, lineno, "more bonds than the bond list holds");
      ++s.nbond;
      s.mbond(1, s.nbond) = a;
      s.mbond(2, s.nbond) = b;
    }
  }
  s.call_water = 3 * (s.nwf - s.nwi + 1) == nato;

  s.list_stretch.allocate(Range(0, 6), Range(nato));
  for (int32_t k = 1; k <= s.nbond; ++k) {
    const int32_t i = s.mbond(1, k), j = s.mbond(2, k);
    if (s.list_stretch(0, i) == 6 || s.list_stretch(0, j) == 6)
      fatal("(//,' Error in rconec: nmax_bond too small, must stop ',2(i6,2x),//)", s.neq2(i), s.neq2(j));
    s.list_stretch(++s.list_stretch(0, i), i) = k;
    s.list_stretch(++s.list_stretch(0, j), j) = k;
  }
}

}  // namespace quendar
