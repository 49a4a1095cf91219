// Work lists of the bonded terms for a team: every atom gets at most one owning
// block, every bond, angle and class-2 torsion goes either to the block that owns all
// its atoms or to a complement list evaluated on one thread, so that the blocks, run
// by any threads, write the bonded gradients without locks. The blocks follow the
// work alone, never the team's size, so that every atom's sums are added in the same
// order on any team.
#include <algorithm>
#include <vector>

#include "base/parallel.hpp"
#include "base/work_units.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

constexpr int32_t least_block = 24;  // least bonds per block

// A force constant that makes a bond or an angle a term (the single-precision floor).
bool has_force(double k) { return k > static_cast<double>(1.0e-4f); }

// Keeps the items 1..n of a bond or angle table (rows 1..rows of each column) whose
// parameter entry has a force constant, and with alchemy every item with an entry of its
// own beyond the file's `nfile` (a perturbed term, which may have a force constant at
// end 2 only);
// with alchemy the block that follows the items (a header pair of first and last
// column, then its columns) moves down behind them.
void compact_table(Array<int32_t, 2>& items, int rows, Array<int32_t>& type, const Array<double>& k, bool calch,
                   int32_t nfile, int32_t& n) {
  int32_t m = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t e = type(i);
    if (e == 0 || (!(calch && e > nfile) && !has_force(k(e)))) continue;
    ++m;
    for (int r = 1; r <= rows; ++r) items(r, m) = items(r, i);
    type(m) = e;
  }
  if (calch && n + 1 <= items.ubound(2)) {
    const int32_t h = n + 1;
    const int32_t first = items(1, h), last = items(2, h);
    // A table whose header was never written (no mutation) holds no more than its columns.
    const int32_t ncol = std::min(1 + (last >= first ? last - first + 1 : 0),
                                  static_cast<int32_t>(items.ubound(2)) - h + 1);
    for (int32_t c = 0; c < ncol; ++c) {
      items(1, m + 1 + c) = items(1, h + c);
      items(2, m + 1 + c) = items(2, h + c);
    }
  }
  n = m;
}

// Every item in the complement: no blocks.
void serial_lists(Array<int32_t>& range, Array<int32_t>& list, Array<int32_t>& comp, int32_t first,
                  int32_t last) {
  range.allocate(Range(0, 0));
  list.allocate(Range(1, 1));
  const int32_t n = std::max(0, last - first + 1);
  comp.allocate(Range(0, n));
  comp(0) = n;
  for (int32_t k = 0; k < n; ++k) comp(k + 1) = first + k;
}

// Places the items first..last (atoms in rows 1..rows of `atoms`) by the owner map:
// pass b takes the unplaced items all of whose atoms belong to block b.
void place_items(const Array<int32_t, 2>& atoms, int rows, int32_t first, int32_t last,
                 const std::vector<int32_t>& owner, int32_t nblock,
                 Array<int32_t>& range, Array<int32_t>& list, Array<int32_t>& comp) {
  const int32_t n = std::max(0, last - first + 1);
  range.allocate(Range(0, nblock));
  list.allocate(Range(1, n));
  std::vector<char> placed(static_cast<size_t>(n), 0);
  int32_t m = 0;
  for (int32_t b = 0; b < nblock; ++b) {
    for (int32_t k = 0; k < n; ++k) {
      if (placed[static_cast<size_t>(k)]) continue;
      bool all = true;
      for (int r = 1; r <= rows && all; ++r) {
        const int32_t a = atoms(r, first + k);
        all = a >= 1 && owner[static_cast<size_t>(a)] == b;
      }
      if (!all) continue;
      placed[static_cast<size_t>(k)] = 1;
      list(++m) = first + k;
    }
    range(b + 1) = m;
  }
  comp.allocate(Range(0, n - m));
  comp(0) = n - m;
  int32_t c = 0;
  for (int32_t k = 0; k < n; ++k)
    if (!placed[static_cast<size_t>(k)]) comp(++c) = first + k;
}

}  // namespace

void reordering_bond_angle_imp_omp(const StructureCounts& cnt, const ConnectivityState& con, Topology& top) {
  const int32_t nb = con.nbond;
  const int32_t c2first = top.ntor(1) + 1, c2last = top.ntor(2);

  // The blocks are made for one thread too: it runs them in block order, so that its
  // sums are a team's.
  if (nb < least_block) {
    serial_lists(top.nbond_omp, top.list_bond_omp, top.complement_bond_omp, 1, nb);
    serial_lists(top.nang_omp, top.list_angle_omp, top.complement_angle_omp, 1, top.nang);
    serial_lists(top.ntor_omp, top.list_mtor_omp, top.complement_mtor_omp, c2first, c2last);
    return;
  }

  // As many blocks as the dealt passes have units, fewer for a small structure.
  const int32_t nblock = std::min(nb / least_block, unit_team * units_per_thread);

  // Walk order: bonds met atom after atom, so that bonds sharing atoms are close.
  std::vector<int32_t> walk;
  walk.reserve(static_cast<size_t>(nb));
  {
    std::vector<char> seen(static_cast<size_t>(nb) + 1, 0);
    for (int32_t a = 1; a <= cnt.nato; ++a)
      for (int32_t l = 1; l <= con.list_stretch(0, a); ++l) {
        const int32_t j = con.list_stretch(l, a);
        if (!seen[static_cast<size_t>(j)]) {
          seen[static_cast<size_t>(j)] = 1;
          walk.push_back(j);
        }
      }
    // A bond missing from the per-atom index still needs a position.
    for (int32_t j = 1; j <= nb; ++j)
      if (!seen[static_cast<size_t>(j)]) walk.push_back(j);
  }

  std::vector<int32_t> owner(static_cast<size_t>(cnt.nato) + 1);
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t a = 0; a <= cnt.nato; ++a) owner[static_cast<size_t>(a)] = -1;

  top.nbond_omp.allocate(Range(0, nblock));
  top.list_bond_omp.allocate(Range(1, nb));
  std::vector<int32_t> comp;
  const int32_t size = nb / nblock;
  int32_t m = 0;
  for (int32_t b = 0; b < nblock; ++b) {
    const int32_t lo = b * size, hi = b == nblock - 1 ? nb : (b + 1) * size;
    for (int32_t w = lo; w < hi; ++w) {
      const int32_t k = walk[static_cast<size_t>(w)];
      int32_t& op = owner[static_cast<size_t>(con.mbond(1, k))];
      int32_t& oq = owner[static_cast<size_t>(con.mbond(2, k))];
      if ((op == -1 || op == b) && (oq == -1 || oq == b)) {
        top.list_bond_omp(++m) = k;
        op = oq = b;
      } else {
        comp.push_back(k);
      }
    }
    top.nbond_omp(b + 1) = m;
  }
  const int32_t nc = static_cast<int32_t>(comp.size());
  top.complement_bond_omp.allocate(Range(0, nc));
  top.complement_bond_omp(0) = nc;
  int32_t* cb = top.complement_bond_omp.data();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 0; k < nc; ++k) cb[k + 1] = comp[static_cast<size_t>(k)];

  place_items(top.mangle, 3, 1, top.nang, owner, nblock, top.nang_omp, top.list_angle_omp,
              top.complement_angle_omp);
  place_items(con.mtor, 4, c2first, c2last, owner, nblock, top.ntor_omp, top.list_mtor_omp,
              top.complement_mtor_omp);
}

void compact_ghost_bonds(const AlchemyOptions& aopt, ConnectivityState& con, Topology& top, BondedParameters& bp) {
  compact_table(con.mbond, 2, bp.ntbond, bp.ckbond, aopt.calch, bp.ntbmax, con.nbond);
  compact_table(top.mangle, 3, bp.ntangle, bp.ckang, aopt.calch, bp.ntamax, top.nang);
  // The blocks' lists point at table positions that have just moved: evaluate every
  // item on one thread so that no two threads write one atom.
  serial_lists(top.nbond_omp, top.list_bond_omp, top.complement_bond_omp, 1, con.nbond);
  serial_lists(top.nang_omp, top.list_angle_omp, top.complement_angle_omp, 1, top.nang);
  serial_lists(top.ntor_omp, top.list_mtor_omp, top.complement_mtor_omp, top.ntor(1) + 1, top.ntor(2));
}

}  // namespace quendar
