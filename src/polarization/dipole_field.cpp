#include "polarization/dipole_field.hpp"

#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <type_traits>
#include <vector>

#include "base/blocks.hpp"
#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/timers.hpp"
#include "base/work_units.hpp"
#include "nonbonded/all_pairs.hpp"
#include "nonbonded/dispersion_tree.hpp"
#include "nonbonded/pair_math.hpp"
#include "polarization/electric_field.hpp"
#include "polarization/field_rows.hpp"
#include "polarization/polar_gradient.hpp"
#include "polarization/surface_terms.hpp"

namespace quendar {

int32_t damp_count(const PairTables& pt, const CheckedSettings& chk, const Array<int32_t, 2>& nlim, int32_t i,
                   int32_t n, bool atom_list) {
  // Under the Ewald method shell 1 of the atom list is the damping radius; otherwise
  // it is the repulsion radius, which may fall short of it.
  const bool covered = !atom_list || chk.modlong == LongRange::ewald || pt.rpol3 >= pt.rdamp;
  const int32_t c = covered ? nlim(1, i) : nlim(2, i);
  return std::min(c, n);
}

void mind1(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const EnergyState& en, PolarizationState& pol,
           int32_t ndom_ato, int32_t ndom_part, int32_t ninit, int32_t nlast, int64_t,
           const Array<int32_t, 2>& nlim, const Array<int64_t>& nlim_index, const Array<int32_t>& nb,
           double rsw, double rpol, const double* x, int32_t ndopt, int64_t* ntemp, double* dtemp,
           const double* pm1, double* pm2, int64_t zero_first, const std::function<void()>* then) {
  ScopedTimer tm(Timer::mind1);
  if (ndopt < 1 || ndopt > 3 || nlast < ninit) {
    team_columns(zero_first, [=](int64_t c) { pm2[c] = 0.0; });
    if (then) {
#pragma omp parallel num_threads(team())
      (*then)();
    }
    return;
  }
  std::fenv_t env;
  std::feholdexcept(&env);
  const double dlim = 1.0 / rsw, rlim = rpol - rsw;
  const int32_t nagroua = ff.nagroua;
  const bool c_pp = nlast > nagroua;
  const Array<double>& soft = c_pp ? st.rvwalc2 : st.rvwalc1;
  const double* rv = soft.base();
  double* pm2_local = c_pp ? (en.cdipole_pc ? pol.p2c : pol.p2).base() + 1 : nullptr;
  const int32_t* ty = st.ntype.base();
  const double* ad = ff.adamp.base();
  const int32_t* natpol = st.natpol.base();
  const double* ds = ls.dsymp.v.data();
  const double rmind = chk.rmind, dlims = eopt.dlims;
  const int64_t lopt = pol.nvarc_optimal;
  // Pairs of site i's row.
  auto count = [&](int32_t i) { return std::max(nlim(i <= nagroua ? ndom_ato : ndom_part, natpol[i]), 0); };
  if (ndopt == 2) ntemp[0] = 1;
  // Without the pair stores of the options, the running solve keeps each row's list
  // entries (in the atom lists' form) and folded coefficients: the first sweep forms
  // them, the later ones read them through the same product (the same field to the
  // last bit). Row r's entries start at entry row[r], its coefficients at 2 row[r] (c1
  // and c2 of each pair side by side).
  SweepCoefficients* keep =
      ndopt == 1 ? pol.sweep_pairs.slot(list_field_key(ninit, nlast, nagroua, ndom_ato, ndom_part, rsw, rpol))
                 : nullptr;
  const bool read = keep && keep->formed;
  const bool form = keep && !read;
  // The solve's store keeps its coefficients in single precision unless the options
  // ask for double; a sweep without it rounds them alike, so that it multiplies the
  // numbers the store would hold. The options' store keeps double.
  const bool single = !eopt.double_sweeps;
  // The damping's reach and whether any soft-core term is not zero, for a sweep that
  // forms coefficients.
  const DampingReach damp_reach =
      read || ndopt == 3 ? DampingReach() : DampingReach(ad, max_types, ty, st.ntot_part);
  const bool soft_any = !read && ndopt != 3 && pairs::any_soft_core(rv, soft.ubound());
  const int64_t pw = RowForm(ls).words;
  if (form) {
    const int64_t rows = static_cast<int64_t>(nlast) - ninit + 2;
    grow_with_headroom(keep->row, rows);
    int64_t* row = keep->row.data();
    running_row_starts(ninit, nlast, count, row);
    const int64_t words = std::max<int64_t>(row[rows - 1], 1);
    keep->coef.room(2 * words, single);
    grow_with_headroom(keep->pair, pw * words);
  }
  const int64_t* krow = keep ? keep->row.data() : nullptr;
  PairValues* kcoef = keep ? &keep->coef : nullptr;
  int32_t* kword = keep ? keep->pair.data() : nullptr;
  // Runs of sites of about equal pair counts dealt as units, each adding the field of
  // its partners into a column of its own; the columns are added in unit order.
  const int32_t nt = team();
  const int32_t nunit = unit_count(nlast - ninit + 1, nt, units_per_thread);
  // With a store, the runs are cut from its row starts (the summed costs of the rows).
  auto make_runs = [&] {
    return keep ? dealt_bounds_from_rows(ninit, nlast, nunit, krow) : dealt_cost_bounds(ninit, nlast, nunit, count);
  };
  std::vector<int32_t> own_runs;
  const std::vector<int32_t>& runs = keep ? keep->unit_runs(nunit, read, make_runs) : (own_runs = make_runs());
  // The sweep adds into columns of four places per site (the fourth stays zero), so
  // that a partner's field is added as one vector: a padded copy of pm2's sites,
  // added into as pm2 itself would be and copied back after.
  const int64_t nsite = lopt / 3, ld4 = 4 * nsite;
  double* pm4 = padded_column(ld4);
  // Each unit's row bounds: kept by the first sweep over the store's runs, so that the
  // sweeps after it need not follow them pair by pair.
  const bool known = keep && keep->bounds_for(nunit, read);
  UnitColumns& units = pass_columns();
  units.shape(nunit, ld4, nt);
  // The rows each unit writes, where the first sweep over the runs kept them: a thread
  // adding the units' sums waits only for the units that write its rows.
  if (known)
    for (int32_t u = 0; u < nunit; ++u)
      units.expect(u, 4 * static_cast<int64_t>(keep->unit_bounds[2 * static_cast<size_t>(u)]) - 4,
                   4 * static_cast<int64_t>(keep->unit_bounds[2 * static_cast<size_t>(u) + 1]));
  UnitDealer dealer(nunit);
  // The partners' positions and dipoles side by side for the product, for the
  // polarizable atoms (any partner past them is read where it lies).
  const SiteRecords sites(x, pm1, ds, nagroua);
  // The atoms' rows, the stored rows and the particles' rows turned into entries, all
  // in the atom lists' form F.
  with_atom_rows(ls, [&](auto form_of_rows) {
  using F = decltype(form_of_rows);
  // The dipoles are read only in the row's product lambda below; named here in the
  // outer body, they are captured before the parallel region (clang does not see a
  // capture that only a lambda inside an OpenMP region of a generic lambda makes).
  const double* const dipoles = pm1;
#pragma omp parallel num_threads(nt)
  {
    // The padded copy's barrier also closes the records' loop.
    sites.fill<false>();
    if (zero_first > 0)
      zero_padded(pm2, zero_first, nsite, pm4);
    else
      to_padded(pm2, nsite, pm4);
    DipoleRow& dr = dipole_row();
    // Room of the thread for a row's entries and coefficients when they are not read
    // from a store (kept from one call to the next).
    thread_local std::vector<int32_t> packed;
    thread_local std::vector<double> coef;
    thread_local std::vector<float> coef32;
    WrittenMarks& marks = written_marks();
    marks.reserve(ld4);
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      double* col = units.open(u, 0, ld4, pm4);
      // The sites the unit writes (its owners and their partners), so that only their
      // rows are searched for what it wrote.
      int32_t lo = runs[static_cast<size_t>(u)], hi = runs[static_cast<size_t>(u) + 1] - 1;
      for (int32_t i = runs[static_cast<size_t>(u)]; i < runs[static_cast<size_t>(u) + 1]; ++i) {
        const int32_t ni = natpol[i];
        const bool atom = i <= nagroua;
        const int32_t n = count(i);
        if (n <= 0 && ndopt == 3) continue;
        double Fd[3] = {0.0, 0.0, 0.0};
        if (n > 0) {
          const int64_t r = krow ? krow[i - ninit] : 0;
          // The row's entries (a pseudo-particle's row holds the partner and the image
          // offset, turned into entries below).
          const int32_t* e = read ? entry_at<F>(kword, r) : nb.base() + nlim_index(ni);
          // A forming sweep asks for the next row's list words while this one is formed,
          // and for the next row's place in the store it forms.
          if (!read && i + 1 < runs[static_cast<size_t>(u) + 1]) {
            const int32_t n1 = count(i + 1);
            prefetch_words(nb.base() + nlim_index(natpol[i + 1]), (i + 1 <= nagroua ? F::words : 2) * n1);
            if (form) {
              const int64_t r1 = krow[i + 1 - ninit];
              prefetch_words<true>(entry_at<F>(kword, r1), F::words * n1);
              kcoef->visit([&](const auto* c) { prefetch_values_to_write(c + 2 * r1, n1); });
            }
          }
          if (!read && !atom) {
            if (!form && packed.size() < static_cast<size_t>(F::words * n))
              packed.resize(static_cast<size_t>(F::words * n));
            int32_t* w = form ? entry_at<F>(kword, r) : packed.data();
            for (int32_t k = 0; k < n; ++k) F::put(w, k, e[2 * k], pair_word(0, e[2 * k + 1]));
            e = w;
          } else if (form) {
            std::copy(e, e + F::words * n, entry_at<F>(kword, r));
          }
          // c1 and c2 of the row: read from the solve's store or the options' store, or
          // formed, in double into the thread's room, and put to one of them (or kept in
          // the room, rounded to the stores' precision). Stored coefficients are read as
          // they are; else the gathered separations form them first. The product reads
          // the separations itself either way.
          const size_t n2 = 2 * static_cast<size_t>(n);
          if (!read && ndopt != 3) {
            dr.gather<F>(e, n, x + 3 * ni - 3, x, ds);
            dr.squared_distances(soft_any ? rv : nullptr, rv[ni]);
            if (coef.size() < n2) coef.resize(n2);
            list_coefficients(dr, n, false, ad + 200 * ty[ni], ty, rlim, dlim, rmind, dlims,
                              damp_count(ff, chk, nlim, ni, n, atom), damp_reach(ty[ni]), coef.data());
          }
          auto product = [&](const auto* c) {
            dr.apply<F>(e, n, c, x + 3 * ni - 3, dipoles + 3 * i - 3, sites, col, Fd, !known);
          };
          if (ndopt >= 2) {
            double* c = dtemp + (ntemp[i - 1] - 1);
            if (ndopt == 2) std::copy(coef.data(), coef.data() + n2, c);
            product(c);
          } else if (keep) {
            kcoef->visit([&](auto* c) {
              if (form) put_values(coef.data(), static_cast<int64_t>(n2), c + 2 * r);
              product(c + 2 * r);
            });
          } else if (single) {
            if (coef32.size() < n2) coef32.resize(n2);
            put_values(coef.data(), static_cast<int64_t>(n2), coef32.data());
            product(coef32.data());
          } else {
            product(coef.data());
          }
          if (!known) {
            lo = std::min(lo, dr.lo);
            hi = std::max(hi, dr.hi);
            // The stored partners' places the row wrote.
            if (keep) marks.mark_partners<F>(entry_at<F>(kword, krow[i - ninit]), n, 4);
          }
        }
        if (keep && !known) marks.mark(4 * static_cast<int64_t>(i) - 4);
        if (c_pp) {
          // A particle's row gives its site the whole field of its partners, in the
          // solver's field array and in the padded copy, which goes back over that
          // array at the end when the sweep adds into it (one column).
          for (int c = 0; c < 3; ++c) pm2_local[3 * i - 3 + c] = pm4[4 * i - 4 + c] = Fd[c];
        } else {
          for (int c = 0; c < 3; ++c) col[4 * i - 4 + c] += Fd[c];
        }
      }
      if (keep) {
        // The unit's runs of written rows, kept with its bounds, added as they stand.
        keep->settle_bounds(u, known, lo, hi);
        std::vector<int64_t>& written = keep->unit_written[static_cast<size_t>(u)];
        if (!known) marks.take(4 * static_cast<int64_t>(lo) - 4, 4 * static_cast<int64_t>(hi), written);
        units.close_runs(u, written.data(), written.size() / 2);
      } else {
        units.close(u, 4 * static_cast<int64_t>(lo) - 4, 4 * static_cast<int64_t>(hi));
      }
    }
    // Every thread adds its fixed block of rows into the padded column, which goes back
    // into the first column: the field is whole there once the region ends, whichever
    // columns the sweep's other terms use. Each thread adds a unit's rows as soon as
    // that unit has closed, with no barrier before the sums; but a particle's row puts
    // its site's field into the padded column itself, which must come before any sum
    // there: the sweep over particles keeps the barrier.
    if (c_pp)
      add_unpadded(units, pm4, nsite, pm2);
    else
      add_unpadded_closed(units, pm4, nsite, pm2, false);
    if (then) {
#pragma omp barrier
      (*then)();
    }
  }
  });
  if (form) keep->formed = true;
  std::feupdateenv(&env);
}

void mind2(const EnergyOptions& eopt, const ForceFieldState& ff,
           const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
           const PolarizationState& pol, int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt,
           int64_t* ntemp, double* dtemp, const double* pm1, double* pm2) {
  ScopedTimer tm(Timer::mind2);
  std::fenv_t env;
  std::feholdexcept(&env);
  const int32_t na = ff.nagroua;
  const int32_t L = std::max(eopt.length_block, 1);
  int32_t nblock, size_block;
  if (na < L) {
    nblock = 1;
    size_block = na + 1;
  } else {
    nblock = (na + L - 1) / L;
    size_block = na / nblock + 1;
  }
  const double* rv = st.rvwalc1.base();
  const int32_t* ty = st.ntype.base();
  const double* ad = ff.adamp.base();
  const int64_t lopt = pol.nvarc_optimal;
  const double rmind = chk.rmind, dlims = eopt.dlims;
  const auto& nmexca = top.nmexca;
  const auto& naexca = top.naexca;
  const auto& nlimita = ls.nlimita;
  const auto& nlimita_index = ls.nlimita_index;
  const int32_t* nbalpha = dipole_rows(ls).base();
  const RowForm rows_form(ls);
  const int32_t maxdom = st.maxdom;
  if (ndopt == 2) ntemp[0] = 1;
  if (ndopt >= 1 && ndopt <= 3 && nfin >= ndebut) {
    // Runs of rows of about equal pair counts dealt as units; a unit touches the rows
    // from its first site to the last site, and its column is added in unit order.
    const int32_t nt = team();
    const int32_t nunit = unit_count(nfin - ndebut + 1, nt, units_per_thread);
    const std::vector<int32_t> rows = dealt_cost_bounds(ndebut, nfin, nunit, [&](int32_t i) { return na - i; });
    const int64_t nrow = 3 * static_cast<int64_t>(std::max(na, nfin));
    UnitColumns& units = pass_columns();
    units.shape(nunit, lopt, nt);
    UnitDealer dealer(nunit);
#pragma omp parallel num_threads(nt)
    {
      const int32_t t = omp_get_thread_num();
      // The field of the unit's rows at the later sites, summed by component over the
      // unit's rows in the vector loop itself (a contiguous store per component), then
      // added into the column once per unit.
      std::vector<double> later(3 * (static_cast<size_t>(na) + 1), 0.0);
      double* ax = later.data();
      double* ay = ax + na + 1;
      double* az = ay + na + 1;
      for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
        const int32_t i0 = rows[static_cast<size_t>(u)], i1 = rows[static_cast<size_t>(u) + 1] - 1;
        double* col = units.open(u, 3 * static_cast<int64_t>(i0 - 1), nrow, pm2 + t * lopt);
        for (int32_t i = i0; i <= i1; ++i) {
          const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
          const double pix = pm1[3 * i - 3], piy = pm1[3 * i - 2], piz = pm1[3 * i - 1];
          double F[3] = {0.0, 0.0, 0.0};
          double* st = ndopt >= 2 ? dtemp + (ntemp[i - 1] - 1) : nullptr;
          const int32_t sb = ndopt == 3 ? (na - i) / nblock + 1 : size_block;
          // Bare tensor over every later site, block by block: one vector loop per
          // kind of coefficient (stored, or from the inverse root and stored when asked).
          auto bare = [&](auto kind, int32_t j0, int32_t j1) {
            constexpr int mode = decltype(kind)::value;
            double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
            for (int32_t j = j0; j <= j1; ++j) {
              const double dx = xi - x[3 * j - 3], dy = yi - x[3 * j - 2], dz = zi - x[3 * j - 1];
              double a, b;
              if constexpr (mode == 3) {
                a = st[2 * (j - i - 1)];
                b = st[2 * (j - i - 1) + 1];
              } else {
                const double s = dx * dx + dy * dy + dz * dz + rv[i] + rv[j];
                const double y = frsqrt(s);
                a = -y * y * y;
                b = 3.0 * y * y * y * y * y;
                if constexpr (mode == 2) {
                  st[2 * (j - i - 1)] = a;
                  st[2 * (j - i - 1) + 1] = b;
                }
              }
              const double pjx = pm1[3 * j - 3], pjy = pm1[3 * j - 2], pjz = pm1[3 * j - 1];
              const double dpj = b * (dx * pjx + dy * pjy + dz * pjz);
              const double dpi = b * (dx * pix + dy * piy + dz * piz);
              fx += dpj * dx + a * pjx;
              fy += dpj * dy + a * pjy;
              fz += dpj * dz + a * pjz;
              ax[j] += dpi * dx + a * pix;
              ay[j] += dpi * dy + a * piy;
              az[j] += dpi * dz + a * piz;
            }
            F[0] += fx;
            F[1] += fy;
            F[2] += fz;
          };
          for (int32_t j0 = i + 1; j0 <= na; j0 += sb) {
            const int32_t j1 = std::min(j0 + sb - 1, na);
            if (ndopt == 1)
              bare(std::integral_constant<int, 1>{}, j0, j1);
            else if (ndopt == 2)
              bare(std::integral_constant<int, 2>{}, j0, j1);
            else
              bare(std::integral_constant<int, 3>{}, j0, j1);
          }
          if (ndopt != 3) {
            auto pair = [&](int32_t j, double c3, double c5, double sign) {
              const double dx = xi - x[3 * j - 3], dy = yi - x[3 * j - 2], dz = zi - x[3 * j - 1];
              const double pjx = pm1[3 * j - 3], pjy = pm1[3 * j - 2], pjz = pm1[3 * j - 1];
              const double dpj = c5 * (dx * pjx + dy * pjy + dz * pjz);
              const double dpi = c5 * (dx * pix + dy * piy + dz * piz);
              F[0] += sign * (dpj * dx + c3 * pjx);
              F[1] += sign * (dpj * dy + c3 * pjy);
              F[2] += sign * (dpj * dz + c3 * pjz);
              col[3 * j - 3] += sign * (dpi * dx + c3 * pix);
              col[3 * j - 2] += sign * (dpi * dy + c3 * piy);
              col[3 * j - 1] += sign * (dpi * dz + c3 * piz);
              if (st) {
                st[2 * (j - i - 1)] += sign * c3;
                st[2 * (j - i - 1) + 1] += sign * c5;
              }
            };
            // Pairs excluded from the dipole-dipole interaction are taken out again.
            for (int32_t k = 1; k <= nmexca(i); ++k) {
              const int32_t j = naexca(k, i);
              if (j <= i || j > na) continue;
              const double dx = xi - x[3 * j - 3], dy = yi - x[3 * j - 2], dz = zi - x[3 * j - 1];
              const double s = dx * dx + dy * dy + dz * dz + rv[i] + rv[j];
              const double y = frsqrt(s);
              const double c3 = y * y * y;
              pair(j, -c3, 3.0 * c3 * y * y, -1.0);
            }
            // Exponential damping of the innermost shell of the polarization list.
            const int32_t* e = nbalpha + nlimita_index(i);
            const int32_t nd = damp_count(ff, chk, nlimita, i, nlimita(maxdom, i), true);
            for (int32_t k = 0; k < nd; ++k) {
              const int32_t j = rows_form.partner(e, k);
              if (j <= i) continue;
              const double dx = xi - x[3 * j - 3], dy = yi - x[3 * j - 2], dz = zi - x[3 * j - 1];
              const double s = dx * dx + dy * dy + dz * dz + rv[i] + rv[j];
              const double r = std::sqrt(s);
              const double au3 = ad[200 * ty[i] + ty[j]] * s * r;
              const double g = std::exp(-au3) * smooth5_clamped_powers_first((r - rmind) * dlims);
              const double d3 = g / (s * r), d5 = -3.0 * (1.0 + au3) * g / (s * s * r);
              pair(j, d3, d5, 1.0);
            }
          }
          for (int c = 0; c < 3; ++c) col[3 * i - 3 + c] += F[c];
        }
        for (int32_t j = i0 + 1; j <= na && i0 <= i1; ++j) {
          col[3 * j - 3] += ax[j];
          col[3 * j - 2] += ay[j];
          col[3 * j - 1] += az[j];
          ax[j] = ay[j] = az[j] = 0.0;
        }
        units.close(u);
      }
      // Into the first column, where the sweep's other terms add too: every site's
      // field meets in one column in term and unit order, whatever the team.
      units.add_into(pm2, 0, nrow);
    }
  }
  std::feupdateenv(&env);
}

void mudamp(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const CheckedSettings& chk,
            const ListState& ls, int32_t ninit, int32_t nfin, const Array<int32_t, 2>& nlim,
            const Array<int32_t>& nb, const double* x, const double* pm1, double* pm2) {
  const double rlim2 = pt.rdamp * pt.rdamp;
  const int64_t ld = st.maxat3;
  const int32_t* ty = st.ntype.base();
  const double* ad = pt.adamp.base();
  const int32_t* natpol = st.natpol.base();
  const double* ds = ls.dsymp.v.data();
  const double rmind = chk.rmind, dlims = eopt.dlims;
  const int32_t mxdom = st.mxdom;
#pragma omp parallel for schedule(static, 8) num_threads(team())
  for (int32_t k = ninit; k <= nfin; ++k) {
    double* col = pm2 + omp_get_thread_num() * ld;
    const int32_t i = natpol[k];
    const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
    const double pix = pm1[3 * i - 3], piy = pm1[3 * i - 2], piz = pm1[3 * i - 1];
    double F[3] = {0.0, 0.0, 0.0};
    const int32_t* e = nb.base() + nlim(mxdom, i);
    for (int32_t m = 0; m < nlim(1, i); ++m) {
      const int32_t j = e[2 * m], o = e[2 * m + 1];
      const double dx = xi - x[3 * j - 3] - ds[o], dy = yi - x[3 * j - 2] - ds[o + 1],
                   dz = zi - x[3 * j - 1] - ds[o + 2];
      const double r2 = dx * dx + dy * dy + dz * dz;
      if (!(r2 < rlim2)) continue;
      const double r = std::sqrt(r2);
      const double au3 = ad[200 * ty[i] + ty[j]] * r2 * r;
      double d3 = std::exp(-au3) / (r2 * r);
      if (r > rmind) d3 *= smooth5_clamped_powers_first((r - rmind) * dlims);
      const double d5 = -3.0 * (1.0 + au3) * d3 / r2;
      const double pjx = pm1[3 * j - 3], pjy = pm1[3 * j - 2], pjz = pm1[3 * j - 1];
      const double dpj = d5 * (dx * pjx + dy * pjy + dz * pjz);
      const double dpi = d5 * (dx * pix + dy * piy + dz * piz);
      F[0] += d3 * pjx + dpj * dx;
      F[1] += d3 * pjy + dpj * dy;
      F[2] += d3 * pjz + dpj * dz;
      col[3 * j - 3] += d3 * pix + dpi * dx;
      col[3 * j - 2] += d3 * piy + dpi * dy;
      col[3 * j - 1] += d3 * piz + dpi * dz;
    }
    for (int c = 0; c < 3; ++c) col[3 * i - 3 + c] += F[c];
  }
}

FieldColumns muind_columns(const LongRangeField& field, const EnergyOptions& eopt, const RunState& run,
                           const ForceFieldState& ff, const StructureState& st, const Topology& top,
                           const CheckedSettings& chk, const ListState& ls, const EnergyState& en,
                           PolarizationState& pol, bool cpmem, bool cflag,
                           bool cfold, const double* x, int64_t* ntemp, double* dtemp, const double* pm1, double* pm2,
                           TreeState& tr, FmmState& fs, SweepPass* pass) {
  ScopedTimer tm(Timer::muind2b);
  int32_t ndopt = 1;
  if (cpmem) ndopt = ntemp[0] < 0 ? 2 : 3;
  pol.epij = 0.0;
  // Cut-off and switch of the atom and of the pseudo-particle sites, and the last
  // shell each walks.
  double rsw = eopt.rswap, rpol = eopt.rpol2;
  double rswp, rpolp;
  int32_t ndom_ato, ndom_part;
  const double rwide = eopt.rpol2 + ff.rdom + ff.rclh;
  if (cfold && (eopt.clim1 ? cflag : !eopt.celectric_pol)) {
    ndom_ato = 3;
    ndom_part = 3;
    rswp = ff.rswas;
    rpolp = ff.rlsolv;
  } else if (cfold) {  // celectric_pol without the split
    ndom_ato = 2;
    ndom_part = 3;
    rsw = ff.rswas;
    rpol = rwide;
    rswp = ff.rswas;
    rpolp = ff.rlsolv;
  } else {
    ndom_ato = 2;
    ndom_part = eopt.clim1 ? 2 : 3;
    if (!eopt.clim1 || cflag) {
      rsw = ff.rswas;
      rpol = rwide;
    }
    rswp = rsw;
    rpolp = rpol;
  }
  ndom_part = std::max(ndom_part, run.ndom_alc);
  const int32_t nt = team();
  const int64_t lopt = st.length_optimal;
  pol.nvarc_optimal = static_cast<int32_t>(lopt);
  const int32_t nagroua = ff.nagroua;
  const int64_t B = static_cast<int64_t>(run.n_vec_length) * nt;
  const int64_t ntest = std::min<int64_t>(3 * static_cast<int64_t>(nagroua) - (3 * nagroua) % B + B, lopt);
  // A team adds into thread columns summed by the caller, unless every term of the
  // sweep adds into pm2 alone (the lattice sums): then into pm2, as one thread does.
  const bool many = nt > 1 && !field.field_in_place();
  double* buf = pm2;
  FieldColumns out;
  if (many) {
    if (pol.columns.size() < lopt * nt) {
      pol.columns.allocate(Range(lopt * nt));
      pol.columns_zero = 0;
    }
    buf = pol.columns.data();
    // The sum of the last sweep left the columns at zero when their layout is the same.
    const bool clean = pol.columns_nt == nt && pol.columns_ld == lopt && pol.columns_zero >= ntest;
    pol.columns_zero = 0;  // until this sweep's columns are summed
    pol.columns_nt = nt;
    pol.columns_ld = lopt;
    if (!clean) {
#pragma omp parallel num_threads(nt)
      {
        double* c = buf + omp_get_thread_num() * lopt;
        std::fill(c, c + ntest, 0.0);
      }
    }
    out = {buf, nt, lopt, std::min<int64_t>(3 * static_cast<int64_t>(nagroua), lopt), ntest};
  }
  if (pass) {
    pass->done = false;
    if (pass->ready) pass->ready(out);
  }
  // Without columns of the team the sweep adds into pm2 itself, set to zero first: by
  // the list field's own region where that runs first.
  const bool list_first = !cfold || eopt.celectric_pol;
  if (!many && !list_first) team_columns(ntest, [=](int64_t c) { pm2[c] = 0.0; });
  const int64_t zero_first = !many && list_first ? ntest : 0;
  double* prec = pol.prec.allocated() ? pol.prec.base() + 1 : nullptr;
  const bool pp = st.cnopol_part;
  const int32_t na = ff.dom_nagroua > 0 ? ff.dom_nagroua : nagroua;
  // The store the cheap sweeps of a full-level solve form: the charges' field of the
  // next evaluation forms it ahead where the rows allow.
  if (cflag && !cfold && ndopt == 1)
    pol.sweep_pairs.list_ahead = list_field_key(1, nagroua, nagroua, ndom_ato, ndom_part, rsw, rpol);
  // The caller's pass goes on in the last region of the sweep where nothing adds into
  // the field after it.
  const bool last_pass = pass && pass->run && !pp && !surface_field(eopt, st);
  auto atoms = [&](double rs, double rp) {
    mind1(eopt, ff, st, chk, ls, en, pol, ndom_ato, ndom_part, 1, nagroua, ls.maxnb_pol_aa, ls.nlimita,
          ls.nlimita_index, dipole_rows(ls), rs, rp, x, ndopt, ntemp, dtemp, pm1, buf, zero_first,
          last_pass ? &pass->run : nullptr);
    if (last_pass) pass->done = true;
  };
  auto particles = [&](int32_t last) {
    mind1(eopt, ff, st, chk, ls, en, pol, ndom_ato, ndom_part, nagroua + 1, last, ls.maxnb_pol_pp,
          ls.nlimita_pp, ls.nlimita_pp_index, ls.nbalpha_pp, rswp, rpolp, x, ndopt, ntemp, dtemp, pm1, buf);
  };
  if (!cfold) {
    atoms(rsw, rpol);
    if (pp) particles(ls.nagrou1);
  } else {
    if (!eopt.celectric_pol) {
      const SweepView view{eopt, ff, st, top, chk, ls, pol, en, tr, fs};
      const SweepStore store{ndopt, ntemp, dtemp, &pol.sweep_pairs};
      if (last_pass)
        pass->done = field.dipole_field_then(view, 1, na, x, store, pm1, buf, prec, pol.epij, pass->run);
      if (!last_pass || !pass->done) field.dipole_field(view, 1, na, x, store, pm1, buf, prec, pol.epij);
    } else {
      atoms(rsw, rpol);
    }
    if (pp) {
      // Under the Ewald sum the atoms' dipole-dipole energy is the product of their
      // dipoles with their real-space field (epij), formed by the lattice sum before
      // the pseudo-particles' rows add the field of those dipoles at the atoms (the
      // field goes into pm2 itself there): that field joins the product, so that every
      // atom-particle pair counts its energy whole.
      const bool product = !eopt.celectric_pol && field.method() == LongRange::ewald;
      auto atoms_product = [&] {
        double s = 0.0;
        for (int64_t c = 0; c < 3 * static_cast<int64_t>(na); ++c) s += pm1[c] * pm2[c];
        return s;
      };
      const double before = product ? atoms_product() : 0.0;
      particles(ls.nagrou2);
      if (product) pol.epij += atoms_product() - before;
    }
  }
  musurf(eopt, st, nagroua, x, pm1, buf);
  return out;
}

void muind(const LongRangeField& field, const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
           const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
           const EnergyState& en, PolarizationState& pol, bool cpmem, bool cflag, bool cfold, const double* x,
           int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, TreeState& tr, FmmState& fs) {
  const FieldColumns f =
      muind_columns(field, eopt, run, ff, st, top, chk, ls, en, pol, cpmem, cflag, cfold, x, ntemp, dtemp, pm1, pm2, tr,
                    fs);
  if (!f.cols) return;
  ScopedTimer ta(Timer::muind2a);
#pragma omp parallel for schedule(static) num_threads(f.nt)
  for (int64_t c = 0; c < f.nzero; ++c) f.take(c, pm2);
  pol.columns_zero = f.nzero;
}

namespace {

// The direct sum over all pairs, without periodic images: the method of an isolated
// structure of modest size.
class AllPairsField final : public LongRangeField {
 public:
  LongRange method() const override { return LongRange::all_pairs; }

  void charge_field(const ChargeFieldView& v, const double* x, double* eelec) const override {
    if (v.eopt.cffm_classic || v.ff.cnopol) return;
    ScopedTimer tm(Timer::enefull_time);
    electric2(v.eopt, v.ff, v.ff, v.st, v.top, v.chk, v.ls, v.pol, x, eelec);
  }

  void dipole_field(const SweepView& v, int32_t ndebut, int32_t nfin, const double* x, const SweepStore& store,
                    const double* pm1, double* pm2, double*, double&) const override {
    mind2(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, v.pol, ndebut, nfin, x, store.ndopt, store.ntemp, store.dtemp, pm1,
          pm2);
  }

  void charge_energy(const ChargeEnergyView& v, const double* x, const double*, double&, double& eqr, double& epr,
                     double* gr) const override {
    enevdwc2(v.eopt, v.ff, v.st, v.top, v.run, v.en, x, eqr, epr, gr);
    if (v.eopt.celectric) enedis_fmm(v.eopt, v.ff, v.st, v.ls, v.dom, v.en, x, epr, gr);
  }

  void polar_gradient(const PolarGradientView& v, const PolarFrame& f) const override {
    direct_polar_gradient(v, f, true);
  }
};

}  // namespace

const LongRangeField& all_pairs_field() {
  static const AllPairsField method;
  return method;
}

}  // namespace quendar
