// Field of the induced dipoles at the polarizable sites by group multipoles (e/Å²):
// far groups by their weighted dipole and its first moments about the centre, taken
// to first order about the target centre; near groups, pairs inside a group and the
// single atoms atom by atom; excluded pairs removed and close pairs damped.
#include <omp.h>

#include <cmath>
#include <vector>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "groupmultipole/group_scheme.hpp"
#include "nonbonded/dispersion_tree.hpp"
#include "polarization/polar_gradient.hpp"

namespace quendar {

namespace {

// Field at one atom of a pair of the dipole p of the other: K = 3 (p·d) y⁵ d - y³ p,
// y the inverse soft-core distance; added into f with weight w.
inline void kfield(const double d[3], double y, const double* p, double w, double f[3]) {
  const double y3 = y * y * y, y5 = 3.0 * y * y * y3;
  const double pd = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) * y5;
  for (int c = 0; c < 3; ++c) f[c] += w * (pd * d[c] - y3 * p[c]);
}

}  // namespace

void dipole_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc, const StructureState& st,
                    const Topology& top, const CheckedSettings& chk, const ListState& ls, const double* x,
                    const double* pm1, double* pm2) {
  ScopedTimer timer(Timer::fmm_es_time);
  const gmp::Pass ps(eopt, st);
  const gmp::Members& mem = ps.mem;
  const double rmax = ps.rmax;
  const double* rv = ps.rv;
  const int32_t* inv = ps.inv;
  const int32_t nion = ps.nion;
  const int32_t* ion = ps.ion;
  const int64_t lopt = ps.lopt;
  const int32_t nt = ps.nt;
  const int32_t G = mem.G;
  const int32_t* ty = st.ntype.base();
  const double* adamp = pt.adamp.base();
  const int32_t nsite = sc.dom_nagroua > 0 ? sc.dom_nagroua : sc.nagroua;
  const double rmind = chk.rmind, dlims = eopt.dlims;
  const size_t n1 = static_cast<size_t>(G) + 1;
  std::vector<double> cx(n1), cy(n1), cz(n1), Px(n1), Py(n1), Pz(n1), mxx(n1), mxy(n1), mxz(n1), myy(n1),
      myz(n1), mzz(n1);
  auto dip = [&](int32_t a) { return pm1 + 3 * inv[a] - 3; };
  std::vector<gmp::NearAtoms> near = ps.near_lists();
  // The fields of the group pairs, the single atoms' pairs and the site corrections in
  // units, into the team's first column.
  gmp::PassUnits units({G, nion - 1, nsite}, nt, lopt);

#pragma omp parallel num_threads(nt)
  {
    gmp::NearAtoms& nl = near[static_cast<size_t>(omp_get_thread_num())];

#pragma omp for schedule(static, 8)
    for (int32_t j = 1; j <= G; ++j) {
      const int32_t L = mem.last[j];
      double sx = 0.0, sy = 0.0, sz = 0.0;
      for (int32_t l = 0; l <= L; ++l) {
        const int32_t a = mem.at(j, l);
        sx += x[3 * a - 3], sy += x[3 * a - 2], sz += x[3 * a - 1];
      }
      const double in = L >= 0 ? 1.0 / (L + 1) : 0.0;
      cx[j] = sx * in, cy[j] = sy * in, cz[j] = sz * in;
      double P[3] = {0, 0, 0}, xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
      for (int32_t l = 0; l <= L; ++l) {
        const int32_t a = mem.at(j, l);
        if (inv[a] == 0) continue;
        const double w = mem.wt(j, l);
        const double* q = dip(a);
        const double p[3] = {w * q[0], w * q[1], w * q[2]};
        const double e[3] = {x[3 * a - 3] - cx[j], x[3 * a - 2] - cy[j], x[3 * a - 1] - cz[j]};
        for (int c = 0; c < 3; ++c) P[c] += p[c];
        xx += p[0] * e[0], yy += p[1] * e[1], zz += p[2] * e[2];
        xy += p[0] * e[1] + p[1] * e[0];
        xz += p[0] * e[2] + p[2] * e[0];
        yz += p[1] * e[2] + p[2] * e[1];
      }
      Px[j] = P[0], Py[j] = P[1], Pz[j] = P[2];
      mxx[j] = xx, mxy[j] = xy, mxz[j] = xz, myy[j] = yy, myz[j] = yz, mzz[j] = zz;
    }

    // The field at group i's sites: the near groups' sites atom by atom, the far
    // groups' through their moments, the single atoms'.
    auto group_field = [&](int32_t i, double* col) {
      if (mem.last[i] < 0) return;
      double F[3] = {0.0, 0.0, 0.0}, J[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
      nl.groups.clear();
      for (int32_t l = 1; l <= G; ++l) {
        if (l == i || mem.last[l] < 0) continue;
        const double d[3] = {cx[i] - cx[l], cy[i] - cy[l], cz[i] - cz[l]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        double r = 1.0, u2 = 1.0, u3 = 1.0;
        if (!(r2 < 1.0 || std::isnan(r2))) {
          const double y = gmp::rsqrt(r2);
          r = r2 * y, u2 = y * y, u3 = u2 * y;
        }
        if (r <= rmax) {
          if (l > i) nl.groups.push_back(l);
          continue;
        }
        const double u5 = u2 * u3, u7 = u2 * u5;
        const double P[3] = {Px[l], Py[l], Pz[l]};
        const double pd = P[0] * d[0] + P[1] * d[1] + P[2] * d[2];
        const double T = mxx[l] + myy[l] + mzz[l];
        const double W = mxx[l] * d[0] * d[0] + myy[l] * d[1] * d[1] + mzz[l] * d[2] * d[2] + mxy[l] * d[0] * d[1] +
                         mxz[l] * d[0] * d[2] + myz[l] * d[1] * d[2];
        const double gW[3] = {2.0 * mxx[l] * d[0] + mxy[l] * d[1] + mxz[l] * d[2],
                              2.0 * myy[l] * d[1] + mxy[l] * d[0] + myz[l] * d[2],
                              2.0 * mzz[l] * d[2] + mxz[l] * d[0] + myz[l] * d[1]};
        for (int a = 0; a < 3; ++a) {
          F[a] += 3.0 * pd * d[a] * u5 - P[a] * u3 - 3.0 * T * d[a] * u5 + 15.0 * W * d[a] * u7 - 3.0 * u5 * gW[a];
          for (int b = 0; b < 3; ++b)
            J[3 * a + b] += 3.0 * u5 * (P[a] * d[b] + P[b] * d[a] + (a == b ? pd : 0.0)) - 15.0 * u7 * pd * d[a] * d[b];
        }
      }
      nl.clear();
      for (int32_t l : nl.groups)
        for (int32_t m = 0; m <= mem.last[l]; ++m) {
          const int32_t a = mem.at(l, m);
          if (inv[a] == 0) continue;
          const double* p = dip(a);
          nl.atom.push_back(a), nl.w.push_back(mem.wt(l, m)), nl.rv.push_back(rv[a]);
          nl.x.push_back(x[3 * a - 3]), nl.y.push_back(x[3 * a - 2]), nl.z.push_back(x[3 * a - 1]);
          nl.mu.push_back(p[0]), nl.mu.push_back(p[1]), nl.mu.push_back(p[2]);
        }
      const size_t nn = nl.atom.size();
      nl.out.assign(3 * nn, 0.0);
      for (int32_t m = 0; m <= mem.last[i]; ++m) {
        const int32_t a = mem.at(i, m);
        if (inv[a] == 0) continue;
        const double wa = mem.wt(i, m);
        const double* pa = dip(a);
        const double xa = x[3 * a - 3], ya = x[3 * a - 2], za = x[3 * a - 1];
        double E[3] = {0.0, 0.0, 0.0};
        for (int32_t m2 = m + 1; m2 <= mem.last[i]; ++m2) {
          const int32_t b = mem.at(i, m2);
          if (inv[b] == 0) continue;
          const double d[3] = {xa - x[3 * b - 3], ya - x[3 * b - 2], za - x[3 * b - 1]};
          const double y = gmp::rsqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[a] + rv[b]);
          const double w = wa * mem.wt(i, m2);
          kfield(d, y, dip(b), w, E);
          double fb[3] = {0.0, 0.0, 0.0};
          kfield(d, y, pa, w, fb);
          for (int c = 0; c < 3; ++c) col[3 * inv[b] - 3 + c] += fb[c];
        }
        for (size_t n = 0; n < nn; ++n) {
          nl.out[3 * n] = nl.out[3 * n + 1] = nl.out[3 * n + 2] = 0.0;
          if (nl.atom[n] == a) continue;
          const double d[3] = {xa - nl.x[n], ya - nl.y[n], za - nl.z[n]};
          const double y = gmp::rsqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[a] + nl.rv[n]);
          const double w = wa * nl.w[n];
          kfield(d, y, &nl.mu[3 * n], w, E);
          kfield(d, y, pa, w, &nl.out[3 * n]);
        }
        for (size_t n = 0; n < nn; ++n)
          for (int c = 0; c < 3; ++c) col[3 * inv[nl.atom[n]] - 3 + c] += nl.out[3 * n + c];
        for (int32_t k = 1; k <= nion; ++k) {
          const int32_t c = ion[k];
          if (inv[c] == 0 || c == a) continue;
          const double d[3] = {xa - x[3 * c - 3], ya - x[3 * c - 2], za - x[3 * c - 1]};
          const double y = gmp::rsqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[a] + rv[c]);
          kfield(d, y, dip(c), wa, E);
          double fc[3] = {0.0, 0.0, 0.0};
          kfield(d, y, pa, wa, fc);
          for (int q = 0; q < 3; ++q) col[3 * inv[c] - 3 + q] += fc[q];
        }
        const double e[3] = {xa - cx[i], ya - cy[i], za - cz[i]};
        for (int c = 0; c < 3; ++c)
          E[c] += wa * (F[c] + J[3 * c] * e[0] + J[3 * c + 1] * e[1] + J[3 * c + 2] * e[2]);
        for (int c = 0; c < 3; ++c) col[3 * inv[a] - 3 + c] += E[c];
      }
    };

    // Single atom k with the later ones.
    auto ion_field = [&](int32_t k, double* col) {
      const int32_t c = ion[k];
      if (inv[c] == 0) return;
      double E[3] = {0.0, 0.0, 0.0};
      for (int32_t k2 = k + 1; k2 <= nion; ++k2) {
        const int32_t b = ion[k2];
        if (inv[b] == 0) continue;
        const double d[3] = {x[3 * c - 3] - x[3 * b - 3], x[3 * c - 2] - x[3 * b - 2], x[3 * c - 1] - x[3 * b - 1]};
        const double y = gmp::rsqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[c] + rv[b]);
        kfield(d, y, dip(b), 1.0, E);
        double fb[3] = {0.0, 0.0, 0.0};
        kfield(d, y, dip(c), 1.0, fb);
        for (int q = 0; q < 3; ++q) col[3 * inv[b] - 3 + q] += fb[q];
      }
      for (int q = 0; q < 3; ++q) col[3 * inv[c] - 3 + q] += E[q];
    };

    // Site corrections: excluded pairs removed once, from the lower site; the first
    // shell of the polarization list turns the plain field into the damped one.
    const RowForm rows(ls);
    auto site_corrections = [&](int32_t i, double* col) {
      double E[3] = {0.0, 0.0, 0.0};
      const double* pi = pm1 + 3 * i - 3;
      const int32_t nex = top.nmexca.allocated() ? top.nmexca(i) : 0;
      for (int32_t m = 1; m <= nex; ++m) {
        const int32_t k = top.naexca(m, i);
        if (k <= i) continue;
        const double d[3] = {x[3 * i - 3] - x[3 * k - 3], x[3 * i - 2] - x[3 * k - 2], x[3 * i - 1] - x[3 * k - 1]};
        const double y = gmp::rsqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[k]);
        kfield(d, y, pm1 + 3 * k - 3, -1.0, E);
        double fk[3] = {0.0, 0.0, 0.0};
        kfield(d, y, pi, -1.0, fk);
        for (int c = 0; c < 3; ++c) col[3 * k - 3 + c] += fk[c];
      }
      const int32_t np = ls.nlimita.allocated() ? ls.nlimita(1, i) : 0;
      const int32_t* e = np > 0 ? dipole_rows(ls).base() + ls.nlimita_index(i) : nullptr;
      for (int32_t m = 0; m < np; ++m) {
        const int32_t k = rows.partner(e, m);
        const double d[3] = {x[3 * i - 3] - x[3 * k - 3], x[3 * i - 2] - x[3 * k - 2], x[3 * i - 1] - x[3 * k - 1]};
        const double sr = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[k];
        const double y = gmp::rsqrt(sr), rs = sr * y;
        double ds;
        const double S = gmp::quintic((rs - rmind) * dlims, ds);
        if (S == 0.0) continue;
        const double v = adamp[200 * ty[i] + ty[k]] * sr * rs;
        const double A = S * std::exp(-v) * y * y * y, B = -3.0 * (1.0 + v) * A * y * y;
        const double* pk = pm1 + 3 * k - 3;
        const double pkd = pk[0] * d[0] + pk[1] * d[1] + pk[2] * d[2];
        const double pid = pi[0] * d[0] + pi[1] * d[1] + pi[2] * d[2];
        for (int c = 0; c < 3; ++c) {
          E[c] += B * pkd * d[c] + A * pk[c];
          col[3 * k - 3 + c] += B * pid * d[c] + A * pi[c];
        }
      }
      for (int c = 0; c < 3; ++c) col[3 * i - 3 + c] += E[c];
    };

    units.run(pm2, [&](int32_t loop, int32_t i, double* col, gmp::PassUnits::Sums&) {
      if (loop == 0)
        group_field(i, col);
      else if (loop == 1)
        ion_field(i, col);
      else
        site_corrections(i, col);
    });
  }
}

namespace {

// The group passes sum the dispersion over the pair lists, faded out over the last
// 0.5 Å before rlimg2 (the fade of the list sums in coulomb.cpp and eneri.cpp):
// the pairs beyond get the rest, as in the all-pairs sum. The group method keeps no
// virial of its pair sums, nor of this one.
void beyond_group_cut(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const Topology& top,
                      const double* x, double& ed, double* gr) {
  double unkept = 0.0;
  dispersion_beyond_fade(pt, st, top, x, dispersion_fade_start(eopt), eopt.dlims, ed, unkept, gr);
}

// Multipoles of molecular groups over an isolated structure: far group pairs meet
// through their charge, dipole and second moments, near ones atom by atom.
class GroupField final : public LongRangeField {
 public:
  LongRange method() const override { return LongRange::groups; }

  void charge_field(const ChargeFieldView& v, const double* x, double* eelec) const override {
    if (v.eopt.cffm_classic || v.ff.cnopol) return;
    ScopedTimer tm(Timer::enefull_time);
    electric_field_fmm_new(v.eopt, v.ff, v.ff, v.st, v.top, v.chk, v.ls, x, eelec, v.pol.esc.base() + 1);
  }

  void dipole_field(const SweepView& v, int32_t, int32_t, const double* x, const SweepStore&, const double* pm1,
                    double* pm2, double*, double&) const override {
    dipole_fmm_new(v.eopt, v.ff, v.ff, v.st, v.top, v.chk, v.ls, x, pm1, pm2);
  }

  // Without polarization the charges' energy is formed here; with it, by the pass of
  // the polarization gradient, which takes charges and dipoles together.
  void charge_energy(const ChargeEnergyView& v, const double* x, const double*, double&, double& eqr, double& epr,
                     double* gr) const override {
    if (!v.sc.cnopol) return;
    // Added to what the hydrogen-bond and water-model pass before it left in them.
    double eq = 0.0, ed = 0.0;
    coulomb_fmm_new(v.eopt, v.ff, v.st, v.top, v.ls, x, eq, ed, gr);
    beyond_group_cut(v.eopt, v.ff, v.st, v.top, x, ed, gr);
    eqr += eq;
    epr += ed;
  }

  void polar_gradient(const PolarGradientView& v, const PolarFrame& f) const override {
    // The pass returns the level's Coulomb and dispersion of the pair range; terms run
    // before it in the same evaluation (the water model's r^-6 part) are kept.
    double eq = 0.0, ed = 0.0;
    eneri_fmm_new(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, f.x, f.pm1, eq, ed, f.gr);
    beyond_group_cut(v.eopt, v.ff, v.st, v.top, f.x, ed, f.gr);
    f.eq += eq;
    f.ed += ed;
    direct_polar_gradient(v, f, false);
  }
};

}  // namespace

const LongRangeField& group_field() {
  static const GroupField method;
  return method;
}

}  // namespace quendar
