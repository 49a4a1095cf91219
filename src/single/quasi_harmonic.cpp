// Quasi-harmonic analysis of group centres and the conformational-flooding bias.
#include "single/quasi_harmonic.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "base/eigen.hpp"
#include "single/rigid.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Variances at or below this (Å²) are rigid-body or frozen directions.
constexpr double min_variance = 1e-10;

// An empty range, nch3f below nwi, counts as no groups: nwi = 5 with nch3f = 3 gives -1, raised to
// 0.
int32_t group_count(const GroupState& grp) { return std::max(0, grp.nch3f - grp.nwi + 1); }

// Total mass of the atoms of group g (amu).
double group_mass(const GroupState& grp, const StructureState& st, int32_t g) {
  double m = 0.0;
  // Group g owns the eight slots 8g-7..8g of molh, so g = 2 reads slots 9 to 16; a slot holding 0
  // is empty.
  for (int32_t s = 8 * g - 7; s <= 8 * g; ++s)
    if (grp.molh(s) != 0) m += st.cmatom(grp.molh(s));
  return m;
}

}  // namespace

int32_t qh_entities(const GroupState& grp, const StructureState& st) { return group_count(grp) + st.nmeti; }

// Both matcov and eflood get their coordinates here, so the modes and the displacements projected
// on them share one order of entities: groups first, then ions.
std::vector<double> entity_positions(const GroupState& grp, const StructureState& st, const double* x) {
  const int32_t ng = group_count(grp);
  std::vector<double> c(3 * static_cast<size_t>(ng + st.nmeti), 0.0);
  for (int32_t e = 1; e <= ng; ++e) {
    const int32_t g = grp.nwi + e - 1;
    const double mass = group_mass(grp, st, g);
    // Written as a negated comparison so that a NaN mass stops the run too, before the division by
    // mass below.
    if (!(mass > 0.0)) fatal("(//,' Error : group ',i0,' has no atom with a mass, it has no centre, must stop',//)", g);
    for (int32_t s = 8 * g - 7; s <= 8 * g; ++s) {
      const int32_t a = grp.molh(s);
      if (a == 0) continue;
      const double w = st.cmatom(a) / mass;
      for (int k = 0; k < 3; ++k) c[3 * (e - 1) + k] += w * x[3 * (a - 1) + k];
    }
  }
  for (int32_t m = 1; m <= st.nmeti; ++m) {
    const int32_t a = st.nmet(m);
    for (int k = 0; k < 3; ++k) c[3 * (ng + m - 1) + k] = x[3 * (a - 1) + k];
  }
  return c;
}

QhSums qh_sums(const GroupState& grp, const StructureState& st) {
  QhSums s;
  s.ndim = 3 * qh_entities(grp, st);
  s.xmoy.assign(static_cast<size_t>(s.ndim), 0.0);
  s.z.assign(static_cast<size_t>(s.ndim) * s.ndim, 0.0);
  return s;
}

// The group table and the ion count must be those qh_sums sized s with: the loops run to s.ndim,
// while c is sized from the tables.
void matcov(const GroupState& grp, const StructureState& st, const double* x, QhSums& s) {
  const std::vector<double> c = entity_positions(grp, st, x);
  const int32_t ne = s.ndim / 3;
  const size_t n = static_cast<size_t>(s.ndim);
  for (int32_t e = 1; e <= ne; ++e)
    for (int k = 0; k < 3; ++k) {
      const size_t r = 3 * static_cast<size_t>(e - 1) + k;
      // Starting at f = e fills only the upper triangle; for e = 1, f = 2, k = 0 the product goes
      // to row 0, column 3. qh_covariance mirrors it later.
      for (int32_t f = e; f <= ne; ++f) {
        const size_t col = 3 * static_cast<size_t>(f - 1) + k;
        s.z[col * n + r] += c[r] * c[col];
      }
      s.xmoy[r] += c[r];
    }
}

// Works in place on raw sums, so it may run only once on a given set: a second call would divide
// by niter again.
void qh_covariance(int32_t ndebut, int32_t nfin, int32_t niter, QhSums& s) {
  if (niter < 2) fatal("(//,' Error : a covariance needs two samples or more, ',i0,' given, must stop',//)", niter);
  if (ndebut < 1 || nfin > s.ndim / 3 || ndebut > nfin)
    fatal("(//,' Error : entities ',i0,' to ',i0,' of the ',i0,' of the covariance, must stop',//)", ndebut, nfin,
          s.ndim / 3);
  const size_t n = static_cast<size_t>(s.ndim);
  const double dniter = 1.0 / niter, dniter2 = dniter * dniter;
  auto z = [&](size_t r, size_t c) -> double& { return s.z[c * n + r]; };
  for (int32_t i = ndebut; i <= nfin; ++i)
    for (int32_t j = i; j <= nfin; ++j)
      for (int k = 0; k < 3; ++k) {
        const size_t r = 3 * static_cast<size_t>(i - 1) + k, c = 3 * static_cast<size_t>(j - 1) + k;
        // Mean of the products less product of the means, divided by niter and not niter - 1.
        // Samples 1 and 3 give z = 10 and xmoy = 4, hence 10/2 - 16/4 = 1.
        z(r, c) = z(r, c) * dniter - s.xmoy[r] * s.xmoy[c] * dniter2;
      }
  // A separate pass, because the covariances above need xmoy still as sums; scaling it earlier
  // would divide by niter twice.
  for (int32_t i = ndebut; i <= nfin; ++i) {
    for (int32_t j = i + 1; j <= nfin; ++j)
      for (int k = 0; k < 3; ++k) {
        const size_t r = 3 * static_cast<size_t>(i - 1) + k, c = 3 * static_cast<size_t>(j - 1) + k;
        z(c, r) = z(r, c);
      }
    for (int k = 0; k < 3; ++k) s.xmoy[3 * static_cast<size_t>(i - 1) + k] *= dniter;
  }
}

void diagcov(int32_t ndebut, int32_t nfin, int32_t niter, QhSums& s, std::vector<double>& df,
             std::vector<double>& ef) {
  qh_covariance(ndebut, nfin, niter, s);
  const size_t n = static_cast<size_t>(s.ndim);
  // Needs xmoy already turned into means, since the rigid-body motions are those of the mean
  // structure.
  vmouiw(ndebut, nfin, s.ndim, s.xmoy.data(), s.z.data());
  df.assign(n, 0.0);
  ef.assign(n, 0.0);
  // tred2 reduces z to tridiagonal form and leaves the transformation in it; tqli continues from
  // that to the eigenvectors, so the order is fixed.
  tred2(s.ndim, df.data(), ef.data(), s.z.data());
  tqli(s.ndim, df.data(), ef.data(), s.z.data());
  // Modes by increasing variance: the flooded ones are the last.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  // The solver returns its eigenvalues unsorted. Sorting indices lets the same permutation move
  // both the variances and their columns.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return df[a] < df[b]; });
  std::vector<double> zs(s.z.size()), ds(n);
  for (size_t k = 0; k < n; ++k) {
    ds[k] = df[order[k]];
    std::copy_n(s.z.begin() + static_cast<std::ptrdiff_t>(order[k] * n), n,
                zs.begin() + static_cast<std::ptrdiff_t>(k * n));
  }
  df = std::move(ds);
  s.z = std::move(zs);
}

double eflood(int32_t out, const GroupState& grp, const StructureState& st, double vfl, int32_t nvec, double t,
              bool cvalf, const double* x, const std::vector<double>& d, const QhSums& modes,
              std::vector<int32_t>& mfvec, double& prodf, double* gr) {
  if (!(vfl > 0.0))
    fatal("(//,' Error : the flooding height vfl must be positive (',es12.4,' kcal/mol), must stop',//)", vfl);
  const int32_t n = modes.ndim, ng = group_count(grp);
  const size_t nn = static_cast<size_t>(n);
  const std::vector<double> c = entity_positions(grp, st, x);
  const double rt = t * constants::boltzmann, dg = 2.0 * vfl;
  double efl = 0.0;
  prodf = 1.0;
  int32_t ref = 0;
  // With n = 30, nvec = 5 starts at mode 26, while nvec = 30 is held at 7. A nvec of 0 leaves the
  // loop empty.
  for (int32_t k = std::max(7, n - nvec + 1); k <= n; ++k) {
    const size_t kk = static_cast<size_t>(k - 1);
    const double* zk = modes.z.data() + kk * nn;
    if (mfvec[kk] == 0 && d[kk] > min_variance) {
      // The variance test above keeps this quotient finite. With vfl equal to rt and a variance of
      // 0.5, expo is 1, and a prod of 1 gives a factor of exp(-1), about 0.37.
      const double expo = 1.0 / ((dg / rt) * d[kk]);
      double prod = 0.0;
      // xmoy must hold means here, as diagcov leaves it, not the sums matcov builds.
      for (size_t r = 0; r < nn; ++r) prod += (c[r] - modes.xmoy[r]) * zk[r];
      const double gauss = std::exp(-prod * prod * expo);
      // Since prodf starts at 1, the equality lets a mode with no displacement, whose factor is
      // exactly 1, still become ref; on a tie the later mode wins.
      if (gauss <= prodf) {
        prodf = gauss;
        ref = k;
      }
      const double e_k = vfl * gauss;
      efl += e_k;
      // dE_k/dprod = -2 prod expo E_k; prod moves with an atom by its share of the
      // group's mass.
      const double force = 2.0 * prod * expo * e_k;
      for (int32_t e = 1; e <= ng; ++e) {
        const int32_t g = grp.nwi + e - 1;
        const double mass = group_mass(grp, st, g);
        for (int32_t s = 8 * g - 7; s <= 8 * g; ++s) {
          const int32_t a = grp.molh(s);
          if (a == 0) continue;
          // An atom of mass 12 in a group of mass 15 takes 0.8 of the group's force, so the shares
          // of a group add up to the whole.
          const double w = force * st.cmatom(a) / mass;
          for (int q = 0; q < 3; ++q) gr[3 * (a - 1) + q] -= w * zk[3 * (e - 1) + q];
        }
      }
      // An ion is its own entity and takes the full force, with no mass weight; its rows follow
      // those of the ng groups.
      for (int32_t m = 1; m <= st.nmeti; ++m) {
        const int32_t a = st.nmet(m);
        for (int q = 0; q < 3; ++q) gr[3 * (a - 1) + q] -= force * zk[3 * (ng + m - 1) + q];
      }
    }
    if (cvalf && ref != 0) {
      if (parallel.pmaster_file(parallel.nrampi))
        io::put(out, "(' Suppression du mode ',i4,2x,2(e9.2,1x),/)", ref, prodf, d[static_cast<size_t>(ref - 1)]);
      mfvec[static_cast<size_t>(ref - 1)] = 1;
    }
  }
  // Stays 0, with prodf at 1 and gr untouched, when no mode in the window is active.
  return efl;
}

}  // namespace quendar
