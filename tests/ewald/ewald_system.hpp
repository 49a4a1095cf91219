// Periodic point-charge systems for the Ewald tests: records filled by hand, the
// long-range pair list built by a minimum-image search.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "ewald/defper.hpp"
#include "ewald/real_space.hpp"
#include "ewald/reciprocal.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar::test {

// The team of the parallel loops: n threads.
inline void set_threads(int32_t n) {
  omp_set_num_threads(n);
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

struct EwaldSystem {
  EnergyOptions eopt;
  RunState run;
  StructureState st;
  PairTables pt;
  ListState ls;
  Topology top;
  CheckedSettings chk;
  EnergyState en;
  NonbondedState nb;
  std::vector<double> x;  // three per atom
  double l = 0.0;         // cubic box edge, Å

  // Atoms at x (box centred on the origin) with charges q; cut-off rc, switch width sw.
  void build(const std::vector<double>& xyz, const std::vector<double>& q, double box, double rc,
             double sw) {
    x = xyz;
    l = box;
    const int32_t n = static_cast<int32_t>(q.size());
    st.nato = st.natc = st.ntot_part = n;
    st.ntot_partc = 3 * n;
    st.length_optimal = 3 * n;
    st.cbox = true;
    st.dlx = st.dly = st.dlz = box;
    st.vbox = box * box * box;
    st.qq.allocate(Range(0, n));
    st.qe.allocate(Range(0, n));
    st.ntype.allocate(Range(0, n));
    st.qtot = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
      st.qq(i) = st.qe(i) = q[static_cast<size_t>(i - 1)];
      st.ntype(i) = 1;
      st.qtot += st.qq(i);
    }
    eopt.rlimg2 = rc;
    eopt.cdielec = 1000.0;
    pt.rclh = sw;
    relist();
  }

  // Minimum-image pairs within rc + 0.5 Å, each listed once, under the lower index,
  // into the charge list (nbvdw) and, for dipoles, the polarization list (nbalpha);
  // shell 1 (the damped pairs) is left empty.
  void relist() {
    for (int32_t k = 1; k <= 27; ++k) {
      const int32_t a = (k - 1) / 9 - 1, b = ((k - 1) / 3) % 3 - 1, c = (k - 1) % 3 - 1;
      ls.dsymp(3 * k - 2) = a * st.dlx;
      ls.dsymp(3 * k - 1) = b * st.dly;
      ls.dsymp(3 * k) = c * st.dlz;
    }
    fill_list(ls.nbvdw, ls.nlimitv, ls.nlimitv_index);
    fill_list(ls.nbalpha, ls.nlimita, ls.nlimita_index);
    for (int32_t i = 1; i <= st.nato; ++i) ls.nlimita(1, i) = 0;
  }

  void fill_list(Array<int32_t>& nb, Array<int32_t, 2>& nl, Array<int64_t>& ni) {
    const int32_t n = st.nato;
    std::vector<std::vector<int32_t>> seg(static_cast<size_t>(n) + 1);
    const double lim = eopt.rlimg2 + 0.5;
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = i + 1; j <= n; ++j) {
        int32_t best = 0;
        double bd = 1e30;
        for (int32_t k = 1; k <= 27; ++k) {
          double d2 = 0.0;
          for (int32_t c = 0; c < 3; ++c) {
            const double d = x[3 * i - 3 + c] - x[3 * j - 3 + c] - ls.dsymp(3 * k - 2 + c);
            d2 += d * d;
          }
          if (d2 < bd) {
            bd = d2;
            best = k;
          }
        }
        if (std::sqrt(bd) < lim) {
          seg[static_cast<size_t>(i)].push_back(pair_word(j, 3 * (best - 1)));
        }
      }
    int64_t tot = 0;
    for (auto& s : seg) tot += static_cast<int64_t>(s.size());
    nb.allocate(Range(1, tot + 2));
    nl.allocate(Range(1, 5), Range(1, n));
    ni.allocate(Range(1, n));
    int64_t pos = 1;
    for (int32_t i = 1; i <= n; ++i) {
      const auto& s = seg[static_cast<size_t>(i)];
      ni(i) = pos;
      for (int32_t r = 1; r <= 5; ++r) nl(r, i) = static_cast<int32_t>(s.size());
      for (int32_t v : s) nb(pos++) = v;
    }
  }

  // Sets up alpha and the reciprocal tables for precision eps.
  void setup(double eps, bool pme, int32_t order = 8, double spacing = 0.35) {
    eopt.epsdir = eps;
    eopt.cpme = pme;
    eopt.nspline = order;
    eopt.dspline = order;
    eopt.rpme = spacing;
    run.cfirst_fftw_pme = true;
    defper(6, eopt, run, st, en, false);
  }

  // Total electrostatic energy (real + reciprocal + self + background) and, when g
  // is given, its gradient; virt receives sum r dE/dr.
  double energy(std::vector<double>* g = nullptr, double* virt = nullptr) {
    std::vector<double> gr(static_cast<size_t>(st.length_optimal) * 64, 0.0);
    double eqc = 0.0, ephob = 0.0, v = 0.0, erec = 0.0;
    eneperc(eopt, pt, st, ls, en, nb, x.data(), eqc, ephob, v, gr.data());
    en.virt_rec0 = 0.0;
    if (eopt.cpme) {
      qreal(eopt, st, x.data(), en);
      mrecm(eopt, st, 0, nullptr, nullptr, en, erec);
    }
    enerec(eopt, st, 0, x.data(), nullptr, gr.data(), en, en.pstres_full, erec);
    v += en.virt_rec0 + en.virt_ewald_q;
    if (g) {
      // Thread columns summed.
      g->assign(static_cast<size_t>(3 * st.nato), 0.0);
      for (size_t t = 0; t < 64; ++t)
        for (size_t c = 0; c < g->size(); ++c) (*g)[c] += gr[t * static_cast<size_t>(st.length_optimal) + c];
    }
    if (virt) *virt = v;
    return eqc + erec + en.eself0;
  }

  // Every length (coordinates, box, images) scaled by s.
  void scale(double s) {
    for (double& c : x) c *= s;
    l *= s;
    st.dlx = st.dly = st.dlz = l;
    st.vbox = l * l * l;
    for (int32_t k = 1; k <= 81; ++k) ls.dsymp(k) *= s;
  }
};

// n atoms drawn uniformly in the cube [-half, half)³ from gen, charges -0.8, 0.4, 0.4
// in turn.
inline void random_atoms(int32_t n, double half, std::mt19937& gen, std::vector<double>& xyz, std::vector<double>& q) {
  std::uniform_real_distribution<double> u(-half, half);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t c = 0; c < 3; ++c) xyz.push_back(u(gen));
    q.push_back(i % 3 == 0 ? -0.8 : 0.4);
  }
}

// s built from n random atoms (random_atoms) in a cubic box of edge box, cut-off rc
// and switch width sw.
inline void random_system(EwaldSystem& s, std::mt19937& gen, int32_t n, double half, double box, double rc, double sw) {
  std::vector<double> xyz, q;
  random_atoms(n, half, gen, xyz, q);
  s.build(xyz, q, box, rc, sw);
}

// Rock salt, n x n x n conventional cells of edge 2 r0, box centred on the origin.
inline void rock_salt(int32_t ncell, double r0, std::vector<double>& xyz, std::vector<double>& q) {
  const int32_t m = 2 * ncell;
  const double half = 0.5 * m * r0;
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j < m; ++j)
      for (int32_t k = 0; k < m; ++k) {
        xyz.push_back(i * r0 - half);
        xyz.push_back(j * r0 - half);
        xyz.push_back(k * r0 - half);
        q.push_back((i + j + k) % 2 == 0 ? 1.0 : -1.0);
      }
}

}  // namespace quendar::test
