// Phi/psi histogram and its basins. A bin of coordinate k holds the values v with
// int(v s_k) = bin (truncation toward zero, so bin 0 is twice as wide), s_k bins per
// degree; the basin of a coarse cell is the peak its steepest ascent reaches on the
// periodic coarse grid, basins being known by the count of their peak.
#include "analysis/phipsi_map.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Small vector helpers for coordinate, which builds distances, angles and dihedrals from them.
struct V3 {
  double x, y, z;
};
// Particles count from 1 and take three consecutive elements: particle 2 is read from 4, 5 and 6.
V3 at(const Array<double, 1>& x, int32_t i) { return {x(3 * i - 2), x(3 * i - 1), x(3 * i)}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN. A NaN
// argument fails both comparisons and is returned as it is, so an undefined angle still shows up
// as such in mphi.
double clamp1(double c) { return c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c; }

// Value of restraint entry k; NaN where it has no definition.
double coordinate(const RestraintTables& top, int32_t k, const Array<double, 1>& x) {
  // Row 0 of column k is the kind and rows 1 to 4 are particle numbers: a distance uses two of
  // them, an angle three with b at the vertex, a dihedral all four around the axis b-c.
  const int32_t kind = top.nctor(0, k);
  const int32_t a = top.nctor(1, k), b = top.nctor(2, k), c = top.nctor(3, k), d = top.nctor(4, k);
  if (kind == 2) {
    const V3 r = at(x, a) - at(x, b);
    return std::sqrt(dot(r, r));
  }
  if (kind == 3) {
    const V3 u = at(x, a) - at(x, b), v = at(x, c) - at(x, b);
    // Two coincident particles make this 0/0, which is the NaN that mphi tests for.
    const double cs = clamp1(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v)));
    return std::clamp(std::acos(cs) * constants::dpir, 0.0, 180.0);
  }
  if (kind == 4) {
    const V3 u = at(x, a) - at(x, b), v = at(x, c) - at(x, b), w = at(x, d) - at(x, c);
    // Both normals are taken against the axis v, so their angle is 0 when a and d lie on the same
    // side and 180 when opposite. Three collinear particles give a zero normal and hence NaN.
    const V3 n1 = cross(u, v), n2 = cross(w, v);
    const double cs = clamp1(dot(n1, n2) / std::sqrt(dot(n1, n1) * dot(n2, n2)));
    // Negative when the triple product w.n1 is positive or zero.
    const double sign = dot(w, n1) >= 0.0 ? -1.0 : 1.0;
    // A planar arrangement has a zero triple product and takes the negative sign, so an exact
    // trans dihedral comes out as -180, not 180.
    return std::clamp(sign * std::acos(cs) * constants::dpir, -180.0, 180.0);
  }
  // This value is finite, so mphi treats it as defined and a first or second coordinate of another
  // kind is binned at 0.
  return 0.0;
}

// The bounds are truncated in the same way as the values in mphi, and both end bins belong to the
// grid: -180 to 180 at 0.5 bins per degree gives bins -90 to 90, 181 in all.
int32_t bin_low(const SolventAnalysisOptions& sopt, int k) { return int32_t(sopt.vftor(k, 1) * sopt.vftor(k, 3)); }
int32_t bin_high(const SolventAnalysisOptions& sopt, int k) { return int32_t(sopt.vftor(k, 2) * sopt.vftor(k, 3)); }

// A coarse cell needs more than this many frames at its peak to be a basin.
constexpr int32_t basin_threshold = 50;
// Printed as the basin number of bins whose cell belongs to no listed basin; listed basins count
// from 1, so the two cannot be confused.
constexpr int32_t no_basin = -10;

}  // namespace

void phipsi_grids(const SolventAnalysisOptions& sopt, PhiPsiGrids& g) {
  // The negated comparisons also reject NaN settings, and the limit of 1e6 keeps the conversion of
  // the bounds to int32_t within range.
  for (int k = 1; k <= 2; ++k)
    if (!(sopt.vftor(k, 3) > 0.0) || !(sopt.vftor(k, 2) >= sopt.vftor(k, 1)) ||
        std::abs(sopt.vftor(k, 1) * sopt.vftor(k, 3)) > 1e6 || std::abs(sopt.vftor(k, 2) * sopt.vftor(k, 3)) > 1e6)
      fatal("(/,' Error phi/psi map : histogram bounds ',2(f12.4,1x),' with ',f12.4,' bins per unit for coordinate ',"
            "i1,' give no grid, must stop',/)",
            sopt.vftor(k, 1), sopt.vftor(k, 2), sopt.vftor(k, 3), k);
  const Range ri(bin_low(sopt, 1), bin_high(sopt, 1)), rj(bin_low(sopt, 2), bin_high(sopt, 2));
  // Starting from a fresh object also sets cfirst again, so the next mphi call looks anew at
  // whether the log is open.
  g = PhiPsiGrids{};
  g.phipsi.allocate(ri, rj);
  g.dipole_phipsi.allocate(ri, rj);
  g.ener_phipsi.allocate(ri, rj, Range(4));
  g.ksi1.allocate(ri, rj);
  g.ksi12.allocate(ri, rj);
  g.ksi2.allocate(ri, rj);
  g.ksi22.allocate(ri, rj);
}

void mphi(const FileOptions& fopt, const ConstraintOptions& copt, const SolventAnalysisOptions& sopt,
          const RestraintTables& rt, const GeometryState& geo, const DecompositionState& dec, PhiPsiGrids& g,
          const Array<double, 1>& x, int32_t numdata) {
  // The state of the log is read once, on the first frame, and kept until the grids are reset; a
  // unit opened later is not noticed.
  if (g.cfirst) {
    g.copen = fopt.work == WorkType::tra && io::is_open(numdata);
    g.cfirst = false;
  }
  const int32_t n = copt.mctor;
  std::vector<float> ioloc(size_t(std::max(n, 0)), 0.0f);
  bool defined = true;
  for (int32_t k = 1; k <= n; ++k) {
    const double v = coordinate(rt, k, x);
    if (std::isfinite(v)) {
      ioloc[size_t(k - 1)] = float(v);
    } else if (k <= 2) {
      // Only the first two coordinates choose the bin, so only they can keep the frame out of the
      // grid.
      defined = false;
    }
  }
  // Written before the tests on the bin, so the log also holds the frames that the grid leaves
  // out.
  if (g.copen && n > 0) io::put(numdata, "(/,' Geometrical parameters : ',10(f9.3,1x),/)", ioloc);
  if (n < 2 || !defined || !g.phipsi.allocated()) return;
  const double bi = double(ioloc[0]) * sopt.vftor(1, 3), bj = double(ioloc[1]) * sopt.vftor(2, 3);
  // Tested in double precision first, because converting a value outside the range of int32_t is
  // undefined. The margin of one bin keeps values that truncate onto an end bin: 90.7 still
  // belongs to an upper bin 90.
  if (!(bi > g.phipsi.lbound(1) - 1.0 && bi < g.phipsi.ubound(1) + 1.0 && bj > g.phipsi.lbound(2) - 1.0 &&
        bj < g.phipsi.ubound(2) + 1.0))
    return;
  const int32_t i = int32_t(bi), j = int32_t(bj);
  // The margin above can let through a value one bin too low: with a lower bound of 10, 9.5 passes
  // and truncates to 9, which must not index the grid.
  if (i < g.phipsi.lbound(1) || i > g.phipsi.ubound(1) || j < g.phipsi.lbound(2) || j > g.phipsi.ubound(2)) return;
  // This count is the divisor for the sums of the same bin in bassin_map, so count and sums have
  // to be updated together.
  g.phipsi(i, j) += 1;
  g.dipole_phipsi(i, j) += geo.vddyn;
  g.ener_phipsi(i, j, 1) += dec.deltae_pol;
  g.ener_phipsi(i, j, 2) += dec.deltae_coup;
  g.ener_phipsi(i, j, 3) += dec.deltae_mono;
  g.ener_phipsi(i, j, 4) += dec.deltae_solvent;
  // Magnitudes are summed so that dihedrals on both sides of the 180 degree jump do not cancel:
  // -170 and 170 average to 170 instead of 0. The squares are the same either way.
  if (n >= 3) {
    const double v = ioloc[2];
    g.ksi1(i, j) += std::abs(v);
    g.ksi12(i, j) += v * v;
  }
  if (n >= 4) {
    const double v = ioloc[3];
    g.ksi2(i, j) += std::abs(v);
    g.ksi22(i, j) += v * v;
  }
}

// Fine bins are summed into coarse cells, each occupied cell climbs to its peak, and cells sharing
// a peak count are pooled into a basin. The file then gets one line per basin and one per occupied
// fine bin. The grids must stay untouched until the last line is written, as both tables read
// them.
void bassin_map(const SolventAnalysisOptions& sopt, PhiPsiGrids& g, const std::string& nom3_loc) {
  std::string nommap;
  namefic(1024, nom3_loc, ".map", nommap);
  if (!g.phipsi.allocated()) phipsi_grids(sopt, g);
  // The quotient is truncated, so 0.9 becomes 0 and stops the run; the cell counts below divide by
  // it.
  const int32_t npasi = int32_t(sopt.vftor(1, 4) / sopt.vftor(1, 3));
  const int32_t npasj = int32_t(sopt.vftor(2, 4) / sopt.vftor(2, 3));
  if (npasi < 1 || npasj < 1)
    fatal("(/,' Error bassin_map : coarse steps of ',i0,' and ',i0,' bins, at least one is needed, must stop',/)",
          npasi, npasj);
  const int32_t ni_min = int32_t(g.phipsi.lbound(1)), ni_max = int32_t(g.phipsi.ubound(1));
  const int32_t nj_min = int32_t(g.phipsi.lbound(2)), nj_max = int32_t(g.phipsi.ubound(2));
  // At least one cell each way; the last cell reaches the upper bin, so that no bin is
  // left out when the range is not a multiple of the step.
  const int32_t nsizei = std::max((ni_max - ni_min) / npasi, 1), nsizej = std::max((nj_max - nj_min) / npasj, 1);
  // With bins -90 to 90 and a step of 10 there are 18 cells; cell 0 covers -90 to -81 and cell 17
  // starts at 80 and takes 11 bins, up to 90.
  auto first_i = [&](int32_t a) { return ni_min + a * npasi; };
  auto first_j = [&](int32_t b) { return nj_min + b * npasj; };
  auto last_i = [&](int32_t a) { return a == nsizei - 1 ? ni_max : std::min(first_i(a) + npasi - 1, ni_max); };
  auto last_j = [&](int32_t b) { return b == nsizej - 1 ? nj_max : std::min(first_j(b) + npasj - 1, nj_max); };
  // Listed bins: the cell's own and the first of the next block.
  auto list_i = [&](int32_t a) { return std::min(last_i(a) + 1, ni_max); };
  auto list_j = [&](int32_t b) { return std::min(last_j(b) + 1, nj_max); };

  Array<int32_t, 2> cg_map(Range(0, nsizei - 1), Range(0, nsizej - 1));
  Array<int32_t, 2> bassin(Range(0, nsizei - 1), Range(0, nsizej - 1));
  for (int32_t a = 0; a < nsizei; ++a)
    for (int32_t b = 0; b < nsizej; ++b) {
      int32_t sum = 0;
      for (int32_t i = first_i(a); i <= last_i(a); ++i)
        for (int32_t j = first_j(b); j <= last_j(b); ++j) sum += g.phipsi(i, j);
      cg_map(a, b) = sum;
    }
  struct Basin {
    int32_t count, a, b;
  };
  std::vector<Basin> basins;
  for (int32_t a = 0; a < nsizei; ++a)
    for (int32_t b = 0; b < nsizej; ++b) {
      // An empty cell is skipped, since its ascent could climb to a neighbour's peak and assign it
      // to that basin.
      if (cg_map(a, b) == 0) continue;
      int32_t ca = a, cb = b;
      // A move needs a strictly larger count, so the count rises at each step and the loop must
      // end; on a plateau of equal counts the climb stops where it is.
      for (;;) {
        int32_t ba = ca, bb = cb;
        for (int32_t da = -1; da <= 1; ++da)
          for (int32_t db = -1; db <= 1; ++db) {
            // Adding the size before the remainder keeps the index non-negative: with 18 cells,
            // the neighbour below cell 0 is cell 17.
            const int32_t na = (ca + da + nsizei) % nsizei, nb = (cb + db + nsizej) % nsizej;
            if (cg_map(na, nb) > cg_map(ba, bb)) ba = na, bb = nb;
          }
        if (ba == ca && bb == cb) break;
        ca = ba, cb = bb;
      }
      const int32_t peak = cg_map(ca, cb);
      bassin(a, b) = peak;
      // A peak of exactly 50 frames is not listed. Two separate peaks of 120 frames share one
      // entry, which keeps the position of the one met first.
      if (peak > basin_threshold &&
          std::none_of(basins.begin(), basins.end(), [&](const Basin& m) { return m.count == peak; }))
        basins.push_back({peak, ca, cb});
    }
  std::vector<int64_t> pop(basins.size(), 0);
  int64_t total = 0;
  for (size_t m = 0; m < basins.size(); ++m) {
    for (int32_t a = 0; a < nsizei; ++a)
      for (int32_t b = 0; b < nsizej; ++b)
        if (bassin(a, b) == basins[m].count) pop[m] += cg_map(a, b);
    // Only listed basins enter the total, so the printed populations are fractions of the frames
    // in those basins and add up to 1 apart from rounding.
    total += pop[m];
  }
  const double tnorm = total > 0 ? double(total) : 1.0;

  int32_t unit = 0;
  nficout(20, unit);
  open_output(unit, nommap, io::Status::replace);
  io::put(unit, "(1x,a)", "#  Bassin_centers phi_centers psi_centers cg population ");
  for (size_t m = 0; m < basins.size(); ++m) {
    const Basin& p = basins[m];
    // Starting at -1 lets an empty bin be accepted first. The search covers the listed bins, so
    // the centre may be the first bin of the next block; ties keep the earlier bin.
    int32_t bi = first_i(p.a), bj = first_j(p.b), best = -1;
    for (int32_t i = first_i(p.a); i <= list_i(p.a); ++i)
      for (int32_t j = first_j(p.b); j <= list_j(p.b); ++j)
        if (g.phipsi(i, j) > best) best = g.phipsi(i, j), bi = i, bj = j;
    // Dividing the bin by the bins per degree gives its edge nearest zero: bin 30 at 0.5 bins per
    // degree prints as 60.
    io::put(unit, "(i4,1x,2(f10.4,1x),i12,4x,f6.4)", int32_t(m + 1), bi / sopt.vftor(1, 3), bj / sopt.vftor(2, 3),
            p.count, double(pop[m]) / tnorm);
  }
  io::put(unit, "('# phi  psi  prob  dipole  Epol  Ecoup Emono Esolvent ksi1 dksi1 ksi2 dksi2 bassin ')");
  // Rounding can leave a slightly negative variance, for instance with a single frame in the bin;
  // it is reported as 0.
  auto spread = [](double sum2, double mean, double n) {
    const double v = sum2 / n - mean * mean;
    return v > 0.0 ? std::sqrt(v) : 0.0;
  };
  for (int32_t a = 0; a < nsizei; ++a)
    for (int32_t b = 0; b < nsizej; ++b) {
      // The number is the position in the table of centres above, so the last column links each
      // bin to its basin line.
      int32_t number = no_basin;
      for (size_t m = 0; m < basins.size(); ++m)
        if (basins[m].count == bassin(a, b)) {
          number = int32_t(m + 1);
          break;
        }
      // Bins on a block boundary are written once for each adjoining cell, with that cell's basin
      // number, so adding up the count column would count them repeatedly.
      for (int32_t i = first_i(a); i <= list_i(a); ++i)
        for (int32_t j = first_j(b); j <= list_j(b); ++j) {
          const int32_t cnt = g.phipsi(i, j);
          if (cnt <= 0) continue;
          const double n = cnt;
          const double k1 = g.ksi1(i, j) / n, k2 = g.ksi2(i, j) / n;
          io::put(unit, "(2(2x,f8.3),2x,i10,9(2x,f12.4),2x,i6)", i / sopt.vftor(1, 3), j / sopt.vftor(2, 3), cnt,
                  constants::debye * g.dipole_phipsi(i, j) / n, g.ener_phipsi(i, j, 1) / n,
                  g.ener_phipsi(i, j, 2) / n, g.ener_phipsi(i, j, 3) / n, g.ener_phipsi(i, j, 4) / n, k1,
                  spread(g.ksi12(i, j), k1, n), k2, spread(g.ksi22(i, j), k2, n), number);
        }
    }
  io::close(unit);
  g = PhiPsiGrids{};
}

}  // namespace quendar
