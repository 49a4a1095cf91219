#include "polarization/alchemical_field.hpp"

#include <cmath>
#include <vector>

namespace quendar {

namespace {

// Quintic switch 1 + t^3 (15 t - 10 - 6 t^2): 1 at t = 0, 0 at t = 1.
double quintic(double t) { return 1.0 + t * t * t * (15.0 * t - 10.0 - 6.0 * t * t); }

constexpr double tiny_s2 = 2.220446049250313e-16;
constexpr double tiny_s3 = 3.308722450212111e-24;
constexpr double tiny_s = 1.4901161193847656e-08;

}  // namespace

void champe(const AlchemyOptions& aopt, const EnergyOptions& eopt, const StructureState& st, const Topology& top,
            const CheckedSettings& chk, const ForceFieldState& ff, const ListState& ls, RunState& run, AlchemyState& al, bool cflag,
            double cvalue, const double* x, double* eelec) {
  const int32_t nalch = aopt.nalch;
  if (run.cfirst_champe) {
    al.malch1.clear();
    if (nalch < 1) {
      run.cnopol_alc = false;
    } else {
      bool polar = false;
      for (int32_t k = 1; k <= nalch; ++k) {
        const int32_t i = aopt.malch(1, k);
        if (st.npere(i)) al.malch1.push_back(k);
        polar = polar || (st.npera.allocated() && st.npera(i));
      }
      run.cnopol_alc = !al.malch1.empty() || polar;
    }
  }
  auto pos = [&](int32_t i, int c) { return x[3 * (i - 1) + c]; };
  const double rdamp2 = ff.rdamp * ff.rdamp;

  // Polarizable atoms: the damped field of the charged sites, central image, no cut-off;
  // a site excluded from the atom's charge-field interactions adds nothing.
  const int32_t nal1 = static_cast<int32_t>(al.malch1.size());
  if (nal1 > 0) {
    const int32_t npol = ff.nagroua;
#pragma omp parallel
    {
      std::vector<double> mask(static_cast<size_t>(st.natc) + 1, 1.0);
#pragma omp for schedule(guided, 1)
      for (int32_t k = 1; k <= npol; ++k) {
        const int32_t i = k;
        const int32_t nex = top.nmexce.allocated() ? top.nmexce(i) : 0;
        for (int32_t q = 1; q <= nex; ++q) mask[static_cast<size_t>(st.natet(top.naexce(q, i)))] = 0.0;
        double e[3] = {0.0, 0.0, 0.0};
        for (int32_t m = 0; m < nal1; ++m) {
          const int32_t j = aopt.malch(1, al.malch1[static_cast<size_t>(m)]);
          const double d[3] = {pos(i, 0) - pos(j, 0), pos(i, 1) - pos(j, 1), pos(i, 2) - pos(j, 2)};
          double s2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + st.rvwalc1(i) + st.rvwalc1(j);
          double s, s3;
          if (s2 < tiny_s2 || std::isnan(s2)) {
            s2 = tiny_s2;
            s3 = tiny_s3;
            s = tiny_s;
          } else {
            s = std::sqrt(s2);
            s3 = s2 * s;
          }
          double f = st.qe(j) * mask[static_cast<size_t>(j)];
          if (s2 < rdamp2) {
            double damp = std::exp(-ff.adamp(200 * st.ntype(i) + st.ntype(j)) * s3);
            if (s > chk.rmind) damp *= quintic((s - chk.rmind) * eopt.dlims);
            f *= 1.0 - damp;
          }
          for (int c = 0; c < 3; ++c) e[c] += f * d[c] / s3;
        }
        for (int c = 0; c < 3; ++c) eelec[3 * (k - 1) + c] += cvalue * e[c];
        for (int32_t q = 1; q <= nex; ++q) mask[static_cast<size_t>(st.natet(top.naexce(q, i)))] = 1.0;
      }
    }
  }

  // Images of the site atoms that the pseudo-particles can reach across the box faces.
  const bool pseudo = st.natc > st.nato;
  if (cflag && pseudo) {
    const int32_t nimag = 27;
    al.nper_alc.deallocate();
    al.nper_alc.allocate(Range(0, 3 * nimag), Range(1, std::max(1, nalch)));
    const double half[3] = {st.dlx / 2.0, st.dly / 2.0, st.dlz / 2.0};
    for (int32_t k = 1; k <= nalch; ++k) {
      const int32_t j = aopt.malch(1, k);
      int32_t n = 0;
      for (int32_t m = 1; m <= nimag; ++m) {
        const int32_t o = 3 * (m - 1);
        bool keep = o == ls.nbsym - 1;
        for (int c = 0; c < 3; ++c) {
          const double sigma = std::signbit(ls.dsymp(o + 1 + c)) ? -1.0 : 1.0;
          keep = keep || std::abs(pos(j, c) + sigma * ff.rlsolv) >= half[c];
        }
        if (keep) al.nper_alc(++n, k) = o;
      }
      al.nper_alc(0, k) = n;
    }
  }

  // Base-level pseudo-particles: the solvent-model charges of every site, switched off
  // towards the solute-solvent cut-off and damped at short range.
  if (ls.nagrou2 > ff.nagroua && al.nper_alc.allocated()) {
    const double rl2 = ff.rlsolv * ff.rlsolv, ron = ff.rlsolv - ff.rswas;
    const int32_t ts = st.ntype(st.natc);
#pragma omp parallel for schedule(guided, 1)
    for (int32_t k = ff.nagroua + 1; k <= ls.nagrou2; ++k) {
      const int32_t n = st.natpol(k);
      double e[3] = {0.0, 0.0, 0.0};
      for (int32_t q = 1; q <= nalch; ++q) {
        const int32_t j = aopt.malch(1, q);
        for (int32_t l = 1; l <= al.nper_alc(0, q); ++l) {
          const int32_t o = al.nper_alc(l, q);
          double d[3];
          for (int c = 0; c < 3; ++c) d[c] = pos(n, c) - pos(j, c) - ls.dsymp(o + 1 + c);
          const double s2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + st.rvwalc2(j);
          if (!(s2 < rl2)) continue;
          const double s = std::sqrt(s2), s3 = s2 * s;
          double f;
          if (s >= ff.rdamp) {
            f = st.qs(j) / s3;
            if (s > ron) f *= quintic((s - ron) / ff.rswas);
          } else {
            double g = -std::exp(-ff.adamp(200 * ts + st.ntype(j)) * s3) * st.q_met_damp(j);
            if (s > chk.rmind) g *= quintic((s - chk.rmind) * eopt.dlims);
            f = (g + st.qs(j)) / s3;
          }
          for (int c = 0; c < 3; ++c) e[c] += f * d[c];
        }
      }
      for (int c = 0; c < 3; ++c) eelec[3 * (k - 1) + c] += cvalue * e[c];
    }
  }
}

}  // namespace quendar
