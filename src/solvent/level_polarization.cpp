/*
 * Computes the energy and gradient of solvent pseudo-particles grouped in levels, each level a
 * shell of distances from the nearest heavy atom. enepart and enepart2 both run levels(), which
 * sums a contact term over neighbour lists and a polarization term from the field of the charged
 * sites, faded out at the shell edges. The nearest atom comes from a direct loop or, for larger
 * structures, from the cell centroids and radii of atom_cells. natom_search_level carries a search
 * state per particle from one call to the next, so some searches can be skipped. enepart reads
 * sv.coef_pol, which enepart_setup fills.
 */
#include "solvent/level_polarization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/timers.hpp"
#include "solvent/common.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

using solvent::column;

constexpr int32_t nmax_ato = 100;   // above this many atoms the nearest atom is found by cells
constexpr int32_t nmax_ato2 = 500;  // the same for the two-buffer form
constexpr double dswitch = 0.1;    // Å, margin of the cell bound
// Distance reported when no atom is found: finite, but far beyond an int32, so nearest_count turns
// it into 0 and the one-level search state becomes 0.
const double no_atom_distance = std::sqrt(std::numeric_limits<double>::max());

// Integer nearest to v, halves away from zero; 0 when it does not fit an int32.
int32_t nearest_count(double v) {
  const double r = std::round(v);
  // The negated test also catches NaN, which would otherwise reach a cast with undefined
  // behaviour.
  if (!(std::fabs(r) <= 2147483647.0)) return 0;
  return static_cast<int32_t>(r);
}

}  // namespace

// Centroid and radius of each cell, indexed from 1 like the cell lists; the radius is the largest
// centroid-to-atom distance. The result describes the coordinates x passed in, so it must be
// rebuilt once atoms move.
AtomCells atom_cells(const SolventState& sv, const double* x) {
  AtomCells c;
  const int32_t K = sv.natoms_in_level_cell.allocated() ? sv.natoms_in_level_cell(0) : 0;
  c.cx.assign(static_cast<size_t>(K) + 1, 0.0);
  c.cy = c.cz = c.cx;
  // A radius of -1 marks an empty cell; a cell with a single atom gets 0, so the sign alone tells
  // them apart.
  c.rmax.assign(static_cast<size_t>(K) + 1, -1.0);
#pragma omp parallel for schedule(static, 1) num_threads(team())
  for (int32_t j = 1; j <= K; ++j) {
    const int32_t n = sv.natoms_in_level_cell(j);
    if (n == 0) continue;
    double s[3] = {0, 0, 0};
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t a = sv.natoms_list_cell(k, j);
      for (int q = 0; q < 3; ++q) s[q] += x[3 * a - 3 + q];
    }
    for (int q = 0; q < 3; ++q) s[q] /= n;
    double r2 = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t a = sv.natoms_list_cell(k, j);
      double d2 = 0.0;
      for (int q = 0; q < 3; ++q) d2 += (x[3 * a - 3 + q] - s[q]) * (x[3 * a - 3 + q] - s[q]);
      r2 = std::max(r2, d2);
    }
    c.cx[j] = s[0];
    c.cy[j] = s[1];
    c.cz[j] = s[2];
    c.rmax[j] = std::sqrt(r2);
  }
  return c;
}

// Returns the atom index in a and its distance in d, or a = 0 and no_atom_distance when nothing
// was scanned. A null cells selects the direct loop. On equal distances the atom scanned first
// wins.
void nearest_heavy_atom(const StructureState& st, const SolventState& sv, const AtomCells* cells,
                        const double* x, const double p[3], int32_t& a, double& d, double margin) {
  double best = std::numeric_limits<double>::max();
  a = 0;
  auto scan = [&](int32_t i) {
    double d2 = 0.0;
    for (int q = 0; q < 3; ++q) d2 += (x[3 * i - 3 + q] - p[q]) * (x[3 * i - 3 + q] - p[q]);
    if (d2 < best) {
      best = d2;
      a = i;
    }
  };
  if (!cells) {
    for (int32_t n = 1; n <= st.nato; ++n) {
      const int32_t i = st.natvdw(n);
      // Only this direct loop tests matom; the cell branch scans whatever the cell lists hold.
      if (st.matom(i) != 1) scan(i);
    }
  } else {
    const int32_t K = static_cast<int32_t>(cells->rmax.size()) - 1;
    std::vector<double> dc(static_cast<size_t>(K) + 1, 0.0);
    double dmin = std::numeric_limits<double>::max();
    int32_t cmin = 0;
    for (int32_t j = 1; j <= K; ++j) {
      if (cells->rmax[j] < 0.0) continue;  // empty cells are never candidates
      const double dx = p[0] - cells->cx[j], dy = p[1] - cells->cy[j], dz = p[2] - cells->cz[j];
      dc[j] = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (dc[j] < dmin) {
        dmin = dc[j];
        cmin = j;
      }
    }
    if (cmin > 0) {
      // No atom of a cell lies nearer than its centroid distance minus its radius, and
      // the nearest cell's atoms lie within dref.
      const double dref = dmin + cells->rmax[cmin] + margin;
      for (int32_t j = 1; j <= K; ++j) {
        // With the nearest centroid at 5, its radius 2 and margin 0.1, dref is 7.1: a cell at 10
        // with radius 2 starts at 8 and is skipped, one with radius 3 starts at 7 and is scanned.
        // A negative margin could drop the true nearest atom.
        if (cells->rmax[j] < 0.0 || dc[j] - cells->rmax[j] >= dref) continue;
        for (int32_t k = 1; k <= sv.natoms_in_level_cell(j); ++k) scan(sv.natoms_list_cell(k, j));
      }
    }
  }
  d = a > 0 ? std::sqrt(best) : no_atom_distance;
}

namespace {

// The one-level form (two = false) and the two-buffer form (two = true) of the level
// terms: they differ in the search bookkeeping, the cell-search threshold, the soft
// core of the charged sites and where the gradients go.
void levels(bool two, const EnergyOptions& eopt, RunState& run, const ForceFieldState& ff, StructureState& st,
            const GroupState& grp, const ListState& ls, SolventState& sv, PolarizationState& pol, const double* x,
            double* pm, double& esol, double& epol, double* gr, double* gr2, double* gr1) {
  const double eps = ff.coxp(20100) / 10.0, w = ff.rswas, dlimup = 1.0 / w;
  // cnosol caps every neighbour count at 0, which removes the contact term but leaves the
  // polarization.
  const int32_t nref_part = run.cnosol ? 0 : 2147483647;
  const double coef_pol = two ? 0.5 : sv.coef_pol;
  // The switched field goes to e2 in the two-buffer form or under clim1, otherwise to e; the + 1
  // puts element 1 at [0].
  double* fe = (two || eopt.clim1 ? pol.e2 : pol.e).base() + 1;
  const int32_t ncells = two ? nmax_ato2 : nmax_ato;
  const AtomCells cells = st.nato > ncells ? atom_cells(sv, x) : AtomCells{};
  const AtomCells* pc = st.nato > ncells ? &cells : nullptr;
  const double margin = two ? 0.0 : dswitch;
  // The solvent's energy scale multiplies its energies and their gradients alike.
  const double scale = st.ecor(st.natc);
  const int64_t lopt = st.length_optimal;
  const int32_t nc = grp.ncharge_tot;
  // Without charged sites the pointers stay null; the loops over nc then never read them.
  const double* xm = nc ? st.x_met.base() + 1 : nullptr;
  const double* ym = nc ? st.y_met.base() + 1 : nullptr;
  const double* zm = nc ? st.z_met.base() + 1 : nullptr;
  const double* qm = nc ? st.q_met.base() + 1 : nullptr;
  const double* rm = nc ? grp.rvwalc2_met.base() + 1 : nullptr;
  const int32_t nt = team();
  double pair_sum = 0.0;
  double r_l = ff.rvw(20100);
  for (int32_t l = 1; l <= eopt.npart_level; ++l) {
    // The contact radius is a running product over the levels, so it has to be updated before an
    // empty level is skipped. Starting from 1.5 with factors 1 and 2, the levels get 1.5 and 3.
    r_l *= eopt.csize_part(l);
    const double dlim = 1.0 / (ff.rpart(2, l) - r_l);
    const int32_t first = st.npart_tot(l - 1) + 1, last = st.npart_tot(l);
    if (last < first) continue;
    // The polarizability is read from the first particle and applied to the whole level, so all
    // its particles must share one value.
    const double alpha = st.agroup(first), gftot = constants::coulomb * alpha * scale;
    const double R_in = ff.rpart(1, l - 1), R_out = ff.rpart(1, l);
    const double rlswa1 = R_in + w, rlswa2 = R_out - w, rmiddle = 0.5 * (R_in + R_out);
    const double m = ls.dist_search_level;
    const double box[3] = {st.dbox_level(3 * l - 2), st.dbox_level(3 * l - 1), st.dbox_level(3 * l)};
    std::vector<double> els_t(static_cast<size_t>(nt), 0.0), pair_t(els_t);
#pragma omp parallel num_threads(nt)
    {
      const int32_t t = omp_get_thread_num();
      double* gcol = column(gr, lopt, t);
      double* gcol2 = two ? column(gr2, lopt, t) : nullptr;
      double els = 0.0, psum = 0.0;
      // Per-thread scratch filled by the field loop and reused by the gradient loop: ek holds the
      // displacement from each charge, not its field, and yk the softened inverse distance.
      std::vector<double> ek(static_cast<size_t>(3 * std::max(nc, 1))), yk(static_cast<size_t>(std::max(nc, 1)));
#pragma omp for schedule(static, 1)
      for (int32_t i = first; i <= last; ++i) {
        const int32_t n = st.natvdw(i);
        const double p[3] = {x[3 * n - 3], x[3 * n - 2], x[3 * n - 1]};
        double g[3] = {0, 0, 0};
        // Contact term: full lists, so each particle takes only its own gradient.
        const int32_t K = std::min(ls.nlimit_level(3, n, l), nref_part);
        // Each level has its own block of maxnb_level entries in nb_level; entries come in pairs,
        // the neighbour index and then its offset into the image shifts.
        const int64_t s0 = ls.nlimit_level_index(n, l) + (l - 1) * ls.maxnb_level;
        for (int32_t k = 0; k < K; ++k) {
          const int32_t j = ls.nb_level(s0 + 2 * k), o = ls.nb_level(s0 + 2 * k + 1);
          double d[3];
          for (int q = 0; q < 3; ++q) d[q] = x[3 * j - 3 + q] - p[q] + ls.ssymp(o + 1 + q) * box[q];
          const double s = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          const double y = frsqrt(s), r = s * y;
          const double q2 = r_l * r_l * y * y, q6 = q2 * q2 * q2, q18 = q6 * q6 * q6;
          // The 18-6 form has its minimum at r = r_l, where U = -2 eps and F = 0. F is (dU/dr)/r,
          // so multiplying by the vector d gives the gradient without another division.
          double U = eps * (q18 - 3.0 * q6), F = 18.0 * eps * (q6 - q18) * y * y;
          const double tt = (r - r_l) * dlim;
          // tt runs from 0 at the minimum r_l to 1 at the cutoff rpart(2, l). The negated test
          // also drops a NaN distance.
          if (!(tt <= 1.0)) continue;
          if (tt >= 0.0) {
            const double sw = smooth5(tt), dsw = dsmooth5(tt);
            // F must be updated before U is switched, because the product rule needs the
            // unswitched U.
            F = F * sw + dsw * dlim * U * y;
            U *= sw;
          }
          psum += U;
          for (int q = 0; q < 3; ++q) g[q] -= scale * F * d[q];
        }
        // Search state: +1 core particle, -1 outside, otherwise count down to a search.
        int32_t& state = st.natom_search_level(i);
        bool search = false, in_shell = false, polarize = true;
        // Without a search dist stays at mid-shell; in a shell wider than 2 w that gives a switch
        // of 1 with no slope, so no atom index is needed.
        double dist = rmiddle;
        int32_t atom = 0;
        const bool forced = st.cnopol_part && run.csearch_min_level;
        if (two) {
          // -1 outside, +1 well inside the switched-on core, 0 near a switching zone.
          if (state == -1) {
            // Unlike the one-level form, a state of -1 or 1 is not used up here: it holds until a
            // forced search replaces it.
            search = polarize = forced;
          } else if (state == 1) {
            search = forced;
            in_shell = !forced;
          } else {
            search = polarize = st.cnopol_part;
          }
          if (search) {
            nearest_heavy_atom(st, sv, pc, x, p, atom, dist, margin);
            int32_t f = 0;
            if (dist <= R_in + w + m || dist >= R_out - w - m) {
              if (dist < R_in - m || dist > R_out + m) f = -1;
            } else {
              f = 1;
            }
            state = f;
            in_shell = R_in < dist && dist < R_out;
          }
        } else if (state == -1) {
          state = 0;
          search = forced;
          polarize = forced;
        } else if (state == 1) {
          state = 0;
          search = forced;
          in_shell = !forced;
        } else {
          state = state >= 0 ? state - 1 : state + 1;
          search = st.cnopol_part;
          polarize = search;
        }
        if (search && !two) {
          nearest_heavy_atom(st, sv, pc, x, p, atom, dist, margin);
          in_shell = R_in < dist && dist < R_out;
          int32_t ns = 0;
          if (R_in + w + m < dist && dist < R_out - w - m) {
            // Whole units of clearance from the switching zones, less the margin m. With R_in = 8,
            // R_out = 14, w = 1, m = 0.5 and dist = 10.5 the clearances are 1 and 2, so the state
            // is 1 and the next call treats the particle as in the shell without searching, unless
            // a search is forced.
            ns = nearest_count(std::min(dist - (R_in + w) - m, (R_out - w) - m - dist));
          } else {
            if (dist < R_in - m) ns = -nearest_count(R_in - m - dist);
            if (dist > R_out + m) ns = -nearest_count(dist - R_out - m);
          }
          state = ns;
        }
        // The one-level form polarizes only levels up to mlevel_mts. Particles that fail this test
        // keep their previous pm and fe entries, since nothing here clears them.
        if (polarize && in_shell && (two || l <= eopt.mlevel_mts)) {
          double E[3] = {0, 0, 0};
          for (int32_t k = 0; k < nc; ++k) {
            const double u[3] = {p[0] - xm[k], p[1] - ym[k], p[2] - zm[k]};
            const double soft = two ? st.rvwalc2(st.nmet(k + 1)) : rm[k];
            // The soft term is added to the squared distance, which keeps the field bounded when a
            // particle comes close to a charge.
            const double y = frsqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + soft);
            yk[k] = y;
            const double f = qm[k] * y * y * y;
            for (int q = 0; q < 3; ++q) {
              ek[3 * k + q] = u[q];
              E[q] += f * u[q];
            }
          }
          const double E2 = E[0] * E[0] + E[1] * E[1] + E[2] * E[2];
          // Shell switch: falls over w at the outer edge (tested first), rises over w
          // at the inner edge.
          double pval = 1.0, dp = 0.0;
          if (dist >= rlswa2) {
            const double tt = (dist - rlswa2) * dlimup;
            if (tt > 1.0) pval = 0.0;
            else if (tt >= 0.0) {
              pval = smooth5(tt);
              dp = dsmooth5(tt) * dlimup;
            }
          } else if (dist < rlswa1) {
            const double tt = (dist - R_in) * dlimup;
            if (tt < 0.0) pval = 0.0;
            else if (tt <= 1.0) {
              pval = 1.0 - smooth5(tt);
              dp = -dsmooth5(tt) * dlimup;
            }
          }
          for (int q = 0; q < 3; ++q) {
            pm[3 * n - 3 + q] = alpha * pval * E[q];
            fe[3 * n - 3 + q] = pval * E[q];
          }
          els += pval * pval * E2;
          if (dp != 0.0 && atom > 0) {
            // The energy goes as -S² E²/2, so its slope through the switch is -S S' E² along the
            // line to the nearest atom. The particle and that atom take opposite shares, leaving
            // no net force.
            const double G = gftot * E2 * pval * dp / dist;
            for (int q = 0; q < 3; ++q) {
              const double u = p[q] - x[3 * atom - 3 + q];
              g[q] -= G * u;
              gcol[3 * atom - 3 + q] += G * u;
              if (two) gcol2[3 * atom - 3 + q] += G * u;
            }
          }
          const double f = gftot * pval * pval;
          for (int32_t k = 0; k < nc; ++k) {
            const double y = yk[k], h = qm[k] * y * y * y;
            const double* u = &ek[3 * k];
            // Derivative of the softened field q u y³ projected on E: h E comes from u itself and
            // c u from y³. The charge takes the opposite of the particle's share.
            const double c = -3.0 * h * y * y * (E[0] * u[0] + E[1] * u[1] + E[2] * u[2]);
            const int32_t a = st.nmet(k + 1);
            for (int q = 0; q < 3; ++q) {
              const double gk = f * (h * E[q] + c * u[q]);
              g[q] -= gk;
              gcol[3 * a - 3 + q] += gk;
              if (two) gcol2[3 * a - 3 + q] += gk;
            }
          }
        }
        for (int q = 0; q < 3; ++q) {
          if (two) {
            gcol[3 * n - 3 + q] += g[q];
            gcol2[3 * n - 3 + q] += g[q];
          } else {
            // Assigned, not added: this overwrites the particle's entry in the shared gr1. Threads
            // do not collide as long as each particle has its own index n, whereas the atoms'
            // shares go to per-thread columns.
            gr1[3 * n - 3 + q] = g[q];
          }
        }
      }
      els_t[t] = els;
      pair_t[t] = psum;
    }
    double els = 0.0;
    // Adding the thread sums in a fixed order, with the static schedule above, keeps the rounding
    // repeatable for a given team size.
    for (int32_t t = 0; t < nt; ++t) {
      els += els_t[t];
      pair_sum += pair_t[t];
    }
    epol -= coef_pol * alpha * els * scale;
  }
  // Full lists count a pair twice, hence the half: a pair at its minimum adds -2 eps from each
  // side and ends as -2 eps. The esol passed in is halved and scaled as well.
  esol = (esol + pair_sum) * 0.5 * scale;
}

}  // namespace

// The Coulomb constant enters epol only when camd_pot_ns is set; the gradients carry it in either
// case through gftot.
void enepart_setup(const AccelOptions& amdopt, SolventState& sv) {
  sv.coef_pol = amdopt.camd_pot_ns ? 0.5 * constants::coulomb : 0.5;
}

// One-level form: atom gradients are added to the per-thread columns of gr, the particles' own
// gradients are written to gr1.
void enepart(const EnergyOptions& eopt, RunState& run, const ForceFieldState& ff, StructureState& st,
             const GroupState& grp, const ListState& ls, SolventState& sv, PolarizationState& pol, const double* x,
             double* pm, double& esol, double& epol, double* gr, double* gr1) {
  if (st.cmod_partp || eopt.npart_level < 1) return;
  ScopedTimer tm(Timer::enepart);
  levels(false, eopt, run, ff, st, grp, ls, sv, pol, x, pm, esol, epol, gr, nullptr, gr1);
  // The forced search is used up only after all levels have seen it; the early return above leaves
  // the request pending.
  run.csearch_min_level = false;
}

// Two-buffer form: every gradient is added to the thread columns of both gr1 and gr2.
// csearch_min_level is read but not reset here, and with no levels esol is still halved and
// scaled.
void enepart2(const EnergyOptions& eopt, RunState& run, const ForceFieldState& ff, StructureState& st,
              const GroupState& grp, const ListState& ls, SolventState& sv, PolarizationState& pol,
              const double* x, double* pm, double& esol, double& epol, double* gr1, double* gr2) {
  if (st.cmod_partp) return;
  levels(true, eopt, run, ff, st, grp, ls, sv, pol, x, pm, esol, epol, gr1, gr2, nullptr);
}

}  // namespace quendar
