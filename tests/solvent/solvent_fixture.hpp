// A small solvated system laid directly into a record: atoms and base-level
// pseudo-particles on one jittered lattice of 3 Å in a periodic 18 Å box (so that no
// two particles overlap), optional higher-level particles around the solute, the
// solvent parameters of a hand-made set, and the pseudo-particle lists built for it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "lists/box.hpp"
#include "lists/list_driver.hpp"
#include "lists/pp_lists.hpp"
#include "state/partage.hpp"
#include "support/list_arrays.hpp"

namespace quendar::test {

inline void set_threads(int32_t n) {
  parallel = Parallel{};
  parallel.nlproc = 1;
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

struct Solvated {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& s = *rec;
  Themes t{s};               // the themes of s, named for the calls
  std::vector<double> cols;  // per-thread gradient columns

  // nat atoms among the 216 lattice sites (every fourth of type 11, flagged for the
  // exponential term), the other sites base-level pseudo-particles.
  // With nlev > 0, nlev particles of level 1 at 9.5..16 Å from the centre, at least
  // 2.6 Å apart, in a level box of 40 Å.
  Solvated(int32_t nat, uint32_t seed, bool periodic = true, int32_t nlev = 0) {
    malloc_mod = MallocMod{};
    const int32_t nbase = 216, n = nbase + nlev;
    allocate_list_arrays(s, n, 1);
    s.nato = nat;
    s.natc = nbase;
    s.ntot_part = n;
    s.npart_tot(-1) = nat;
    s.npart_tot(0) = nbase;
    s.npart_tot(1) = n;
    s.cbox = periodic;
    s.dlx = s.dly = s.dlz = 18.0;
    for (int a = 1; a <= 3; ++a) s.dbox_level(a - 3) = 18.0;
    s.g_x.allocate(Range(3 * n));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.4, 0.4);
    // Atoms take the lattice sites nearest the box centre.
    std::vector<std::array<double, 3>> sites;
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b)
        for (int c = 0; c < 6; ++c) sites.push_back({-7.5 + 3.0 * a, -7.5 + 3.0 * b, -7.5 + 3.0 * c});
    std::stable_sort(sites.begin(), sites.end(), [](const auto& p, const auto& q) {
      return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] < q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    });
    for (int32_t i = 1; i <= nbase; ++i)
      for (int a = 0; a < 3; ++a) s.g_x(3 * i - 2 + a) = sites[i - 1][a] + u(gen);
    std::uniform_real_distribution<double> v(-16.0, 16.0);
    for (int32_t i = nbase + 1; i <= n;) {
      const double p[3] = {v(gen), v(gen), v(gen)};
      const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      bool ok = r > 9.5 && r < 16.0;
      for (int32_t j = nbase + 1; ok && j < i; ++j) {
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) d2 += (p[a] - s.g_x(3 * j - 2 + a)) * (p[a] - s.g_x(3 * j - 2 + a));
        ok = d2 > 2.6 * 2.6;
      }
      if (!ok) continue;
      for (int a = 0; a < 3; ++a) s.g_x(3 * i - 2 + a) = p[a];
      ++i;
    }
    if (nlev > 0) {
      s.npart_level = 1;
      s.csize_part(1) = 1.2;
      s.rpart(1, 0) = 4.0;
      s.rpart(1, 1) = 8.0;
      s.rpart(2, 1) = 6.0;
      for (int a = 1; a <= 3; ++a) {
        s.dbox_level(a) = 40.0;
        s.dbox_level_sp(a) = 40.0f;
      }
      s.nlimit_level.allocate(Range(s.mxdom), Range(n), Range(1));
      s.nlimit_level_index.allocate(Range(n), Range(1));
      s.natom_search_level.allocate(Range(n));
    }
    s.rvwalc2.allocate(Range(0, n));
    s.rvwalcs.allocate(Range(0, n));
    s.ecor.allocate(Range(0, n));
    s.qs.allocate(Range(0, n));
    s.q_met_damp.allocate(Range(0, n));
    s.agroup.allocate(Range(0, n));
    s.dqmet.allocate(Range(std::max(nat, 1)));
    for (int32_t i = 1; i <= n; ++i) {
      s.pnrep(i) = 40;
      s.ecor(i) = 1.0;
      s.agroup(i) = i > nbase ? 1.5 : 0.0;
      const bool atom = i <= nat;
      s.ntype(i) = atom ? (i % 4 == 0 ? 11 : 10) : 100;
      s.matom(i) = atom ? (i % 3 == 0 ? 1 : 8) : 0;
      s.nmpol(i) = atom && i <= nat / 2 ? 1 : 0;
      if (atom) {
        s.dqmet(i) = i % 4 == 0 ? 1 : 0;
        s.qs(i) = (i % 2 ? 0.4 : -0.35) + 0.01 * i / nat;
      }
    }
    s.nagroua = s.nagrouc = nat / 2;
    s.cmloc = true;
    // Solvent parameters (Å, kcal/mol).
    s.rlsolv = 6.0;
    s.rswas = 1.5;
    s.rlsat = 5.0;
    s.rdom = 1.0;
    s.rclh = 0.5;
    s.rdamp = 5.0;
    s.rpol1 = 4.5;
    s.r1sol = 4.0;
    s.rmind = 2.5;
    s.dlims = 1.0;
    s.cmes(1) = 0.0;
    s.cmes(2) = 4.2;
    s.cmes(3) = 0.01;
    s.cmes(4) = -3.0;
    s.cmes(6) = 0.02;
    s.cmes(16) = 5.5;
    s.cmes(17) = 4.0;
    s.rvw(20100) = 3.0;
    s.coxp(20100) = 0.2;
    for (int32_t tj : {10, 11}) {
      s.rvw(20000 + tj) = tj == 10 ? 3.1 : 0.0;
      s.coxp(20000 + tj) = tj == 10 ? 0.12 : 0.0;
      s.coxp_sol(20000 + tj) = tj == 11 ? 180.0 : 0.0;
      s.rvw_sol(20000 + tj) = tj == 11 ? 2.2 : 0.0;
      s.adamp(20000 + tj) = 0.3;
    }
    s.edens_atom2(11) = 4.0;
    s.rmet(11) = 4.0;
    s.nextc_part = 2 * s.nimag + 1;
    s.length_optimal = 3 * n + 8;
    for (auto* a : {&s.nlimite_pp, &s.nlimitv_pp, &s.nlimita_pp}) a->allocate(Range(s.mxdom), Range(n));
    for (auto* a : {&s.nlimite_pp_index, &s.nlimitv_pp_index, &s.nlimita_pp_index}) a->allocate(Range(n));
    s.surfm1.allocate(Range(n));
    s.surfm2.allocate(Range(n));
    s.gr1.allocate(Range(s.length_optimal));
    s.gr2.allocate(Range(s.length_optimal));
    s.e.allocate(Range(s.length_optimal));
    s.e2.allocate(Range(s.length_optimal));
    // Charged sites on a few atoms.
    const int32_t sites_at[6] = {2, 5, 9, 13, 20, 33};
    s.ncharge_tot = nat >= 34 ? 6 : 0;
    for (auto* a : {&s.x_met, &s.y_met, &s.z_met, &s.q_met, &s.rvwalc2_met}) a->allocate(Range(6));
    s.nmet.allocate(Range(6));
    for (int32_t k = 1; k <= s.ncharge_tot; ++k) {
      s.nmet(k) = sites_at[k - 1];
      s.q_met(k) = k % 2 ? 1.0 : -0.8;
      s.rvwalc2_met(k) = 0.2;
      s.q_met_damp(sites_at[k - 1]) = s.q_met(k);
    }
    place_sites();
    defmur(BoxView(t), s.g_x);
  }

  // The pseudo-particle lists as the list driver leaves them: built, then ordered into
  // their shells with the driver's radii, the polarization and metal sub-lists filled.
  void lists() {
    Array<float> x(Range(s.g_x.size()));
    for (int64_t k = 1; k <= x.size(); ++k) x(k) = static_cast<float>(s.g_x(k));
    build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
    // Every thread's region of the metal list can hold the whole charge-field list.
    s.maxnb_thread_vdw = s.nbvdwe_pp.size();
    s.maxnb_vdw = s.maxnb_thread_vdw * team();
    if (!s.nbpho.allocated() || s.nbpho.size() < s.maxnb_vdw) s.nbpho.allocate(Range(s.maxnb_vdw));
    s.mtmax_vdw = s.ntmax_vdw = 0;
    s.maxlhf = 0;
    const ShellRadii r2 = shell_radii(t.eopt, t.chk, t.ff, s.nlast);
    shell_order(t.eopt, t.st, t.chk, t.ff, t.ls, r2, x, 6);
  }
  // Pseudo-particle polarization in the multi-level model, and soft cores on a few
  // atoms, one of them a charged site (20).
  void polarized_with_soft_cores() {
    s.cnopol_part = true;
    s.cmod_part = true;
    for (int32_t j : {3, 7, 20}) {
      s.rvwalc2(j) = 0.3;
      s.rvwalcs(j) = 0.2;
    }
  }
  double* x() { return s.g_x.base() + 1; }
  // The charged sites sit on their atoms.
  void place_sites() {
    for (int32_t k = 1; k <= s.ncharge_tot; ++k) {
      const int32_t a = s.nmet(k);
      s.x_met(k) = s.g_x(3 * a - 2);
      s.y_met(k) = s.g_x(3 * a - 1);
      s.z_met(k) = s.g_x(3 * a);
    }
  }
  double* columns() {
    cols.assign(static_cast<size_t>(s.length_optimal) * team(), 0.0);
    return cols.data();
  }
  // Sum of the per-thread columns at component c (element 1 at c = 0).
  double col_sum(int64_t c) const {
    double v = 0.0;
    for (int32_t t = 0; t < team(); ++t) v += cols[static_cast<size_t>(t * s.length_optimal + c)];
    return v;
  }
};

// Central differences of f at the components comps of x against grad (h = 1e-5 Å;
// the error of the difference, h² f''' ~ 1e-9, and the rounding of the refined
// reciprocal square roots, ~1e-14 E / h, stay far below tol).
inline void expect_gradient(const std::function<double()>& f, double* x, const std::vector<int64_t>& comps,
                            const std::function<double(int64_t)>& grad, double tol) {
  const double h = 1e-5;
  for (int64_t c : comps) {
    const double x0 = x[c];
    x[c] = x0 + h;
    const double ep = f();
    x[c] = x0 - h;
    const double em = f();
    x[c] = x0;
    const double fd = (ep - em) / (2.0 * h);
    const double g = grad(c);
    EXPECT_NEAR(g, fd, tol * std::max(1.0, std::fabs(fd))) << "component " << c;
  }
}

// Components of a few atoms and pseudo-particles (0-based, element 1 at 0).
inline std::vector<int64_t> some_components(int32_t nat, int32_t n) {
  std::vector<int64_t> c;
  for (int32_t i : {1, 2, 4, nat, nat + 1, nat + 2, nat + 17, n / 2, n})
    for (int a = 0; a < 3; ++a) c.push_back(3 * static_cast<int64_t>(i) - 3 + a);
  return c;
}

}  // namespace quendar::test
