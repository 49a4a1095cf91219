// Particles with charges and dipoles in records filled by hand, for the potential
// and field at the sites: isolated, or in a cubic box with the Ewald set-up.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/site_potential.hpp"
#include "ewald/defper.hpp"
#include "state/constants.hpp"
#include "state/run_state.hpp"

namespace quendar::test {

struct PotentialSystem {
  FileOptions fopt;
  EnergyOptions eopt;
  TrajectoryOptions topt;
  CheckedSettings chk;
  PairTables pt;
  StructureState st;
  Topology top;
  ListState ls;
  EwaldState ew;
  RunState run;
  DampingTable damp;
  Array<double, 1> x, pm, vpot, eelec;

  // n particles at xyz with charges q and dipoles p (three per particle, or empty).
  void build(const std::vector<double>& xyz, const std::vector<double>& q, const std::vector<double>& p = {}) {
    const int32_t n = static_cast<int32_t>(q.size());
    st.nato = st.natc = st.ntot_part = n;
    st.ntot_partc = 3 * n;
    st.qq.allocate(Range(0, n));
    st.ntype.allocate(Range(0, n));
    st.natvdw.allocate(Range(n + 1));
    st.matom.allocate(Range(0, n));
    st.qq.fill(0.0);
    st.ntype.fill(0);
    st.matom.fill(0);
    st.qtot = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
      st.qq(i) = q[static_cast<size_t>(i - 1)];
      st.qtot += st.qq(i);
      st.ntype(i) = 1;
      st.matom(i) = 8;
      st.natvdw(i) = i;
    }
    st.natvdw(n + 1) = n + 1;
    x.allocate(Range(3 * n));
    pm.allocate(Range(3 * n));
    vpot.allocate(Range(n));
    eelec.allocate(Range(3 * n));
    for (int32_t c = 1; c <= 3 * n; ++c) {
      x(c) = xyz[static_cast<size_t>(c - 1)];
      pm(c) = p.empty() ? 0.0 : p[static_cast<size_t>(c - 1)];
    }
    top.nmexcv.allocate(Range(n));
    top.nmexcv.fill(0);
    top.naexcv.allocate(Range(0, 4), Range(n));
    top.naexcv.fill(0);
    topt.ntpot = 1;
    topt.n1pot = 0;
    eopt.cdielec = 1000.0;
  }

  // A cube of edge l centred on the origin, real-space cut-off rc switched over its
  // last sw, Ewald splitting for the precision eps (or alpha when given).
  void box(double l, double rc, double sw, double eps, bool pme = false, double alpha = 0.0) {
    st.cbox = true;
    st.dlx = st.dly = st.dlz = l;
    st.vbox = l * l * l;
    st.nimag = 27;
    for (int32_t k = 1; k <= 27; ++k) {
      const int32_t a = (k - 1) / 9 - 1, b = ((k - 1) / 3) % 3 - 1, c = (k - 1) % 3 - 1;
      ls.dsymp(3 * k - 2) = a * l;
      ls.dsymp(3 * k - 1) = b * l;
      ls.dsymp(3 * k) = c * l;
    }
    eopt.rlimg2 = rc;
    pt.rclh = sw;
    eopt.epsdir = eps;
    eopt.cpme = pme;
    eopt.nspline = 8;
    eopt.rpme = 0.5;
    run.cfirst_fftw_pme = true;
    defper(6, eopt, run, st, ew, false);
    if (alpha > 0.0) {
      ewald_constants(alpha, ew);
      ew.pi2per = constants::pi * constants::pi / ew.aper2;
      if (!pme) reciprocal_vectors(eopt, st, ew);
    }
  }

  // The short-range damping within 3 Å (switched off from 2.5 Å), exponent -v for the
  // type pair (1, 2), or for every pair of types with `every`; the table stands as
  // read for the run's directory.
  void damped(double v, bool every = false) {
    topt.n1pot = 1;
    pt.rdamp = 3.0;
    chk.rmind = 2.5;
    eopt.dlims = 2.0;
    damp.damp.assign(200 * 200, every ? -v : 0.0);
    damp.damp[1] = damp.damp[200] = -v;
    damp.damp_dir = fopt.nomff;
  }

  PotentialInputs inputs() const { return {fopt, eopt, topt, chk, pt, st, top, ls, ew}; }

  void compute(int32_t out = 6) { poten(out, inputs(), damp, x, pm, vpot, eelec); }

  // The potential at particle i after moving it by h along axis c (1..3).
  double moved(int32_t i, int32_t c, double h) {
    const double keep = x(3 * i - 3 + c);
    x(3 * i - 3 + c) = keep + h;
    compute();
    const double v = vpot(i);
    x(3 * i - 3 + c) = keep;
    return v;
  }
};

}  // namespace quendar::test
