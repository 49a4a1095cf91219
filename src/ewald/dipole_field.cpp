// Real-space Ewald fields at the polarizable sites.
#include "ewald/dipole_field.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "nonbonded/pair_math.hpp"
#include "base/timers.hpp"
#include "ewald/assembly.hpp"
#include "ewald/mufull.hpp"
#include "ewald/real_space.hpp"
#include "ewald/reciprocal.hpp"
#include "polarization/field_rows.hpp"
#include "polarization/polar_gradient.hpp"

namespace quendar {

void enepere(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t nagroua,
             const double* x, double* eelec) {
  if (nagroua <= 0) return;
  const double rs = eopt.rlimg2 - pt.rclh, wsw = 1.0 / pt.rclh;
  const FieldDamping damp(eopt, pt, st, chk, ls);
  const double* ds = ls.dsymp.v.data();
  const double* qe = st.qe.base();
  const double* rv = damp.soft.b;
  const int32_t* natpol = st.natpol.allocated() ? st.natpol.base() : nullptr;
  // Every atom owns a row, polarizable or not (each pair is listed once); the one
  // process holds every atom, so the rows of atoms 1..nato give the field at every site.
  const int32_t nato = st.nato;
  double* field = field_column(3 * static_cast<int64_t>(nato));
  auto row = [&](int32_t i, double* col) {
    const int32_t k3 = damp.count(3, i);
    if (k3 <= 0) return;
    RowPairs& rp = row_pairs();
    rp.gather(damp, i, k3, x, ds);
    // Damping of the bare field inside shell 1.
    damp.damp(rp, i, col, 3);
    const double qi = qe[i], rvi = rv[i];
    double f[3] = {0.0, 0.0, 0.0};
    for (int32_t m = 0; m < k3; ++m) {
      const double d[3] = {rp.dx[m], rp.dy[m], rp.dz[m]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rvi + rp.rj[m];
      const double y = frsqrt(r2);
      const double r = r2 * y;
      // Screened field per unit charge, the same at both ends (it depends on r alone):
      // q_j at the owner, q_i at -d at the partner.
      const double c =
          (ew.gper1 * std::exp(-ew.aper2 * r2) + std::erfc(ew.aper * r) * y) * y * y * smooth5_clamped((r - rs) * wsw);
      rp.cp[m] = qi * c * rp.par[m];
      const double c_own = rp.qj[m] * c * rp.own[m];
      for (int32_t q = 0; q < 3; ++q) f[q] += c_own * d[q];
    }
    rp.add(i, f, rp.cp, k3, col, 3);
  };
  auto gather = [&] {
#pragma omp for schedule(static) nowait
    for (int32_t k = 1; k <= nagroua; ++k) {
      const int64_t a = 3 * static_cast<int64_t>(natpol ? natpol[k] : k) - 3;
      for (int32_t q = 0; q < 3; ++q) eelec[3 * k - 3 + q] = field[a + q];
    }
  };
  row_pass(damp, 3, nato, 3, field, row, gather);
}

void mudir(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t ndebut, int32_t nfin,
           const double* x, const double* pm1, double* field, SweepCoefficients* keep) {
  if (nfin < ndebut) return;
  const double rs = eopt.rlimg2 - pt.rclh, wsw = 1.0 / pt.rclh;
  const pairs::Counts<int32_t> nl(ls.nlimita);
  const int64_t* ni = ls.nlimita_index.base();
  const int32_t* nb = dipole_rows(ls).base();
  const double* ds = ls.dsymp.v.data();
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  const double* rv = soft.b;
  const int32_t* ty = st.ntype.base();
  const double* adamp = pt.adamp.base();
  const int32_t nt = team();
  const size_t len = static_cast<size_t>(3 * nfin);
  // The coefficient store: read when formed for these rows in this solve, else formed
  // by this sweep (the same arithmetic either way, so that a stored sweep's field is
  // the computed one to the last bit).
  const bool read = keep && keep->formed;
  const bool form = keep && !read;
  if (form) {
    const int64_t rows = static_cast<int64_t>(nfin) - ndebut + 2;
    if (!keep->row.allocated() || keep->row.size() < rows) keep->row.allocate(Range(rows));
    int64_t* row = keep->row.data();
    row[0] = 0;
    for (int32_t i = ndebut; i <= nfin; ++i) row[i - ndebut + 1] = row[i - ndebut] + std::max(nl(3, i), 0);
    const int64_t words = 2 * std::max<int64_t>(row[rows - 1], 1);
    if (!keep->coef.allocated() || keep->coef.size() < words) keep->coef.allocate(Range(words));
  }
  const int64_t* row = keep ? keep->row.data() : nullptr;
  double* coef = keep ? keep->coef.data() : nullptr;
  // Thread fields summed in thread order; the first thread's column is field itself,
  // which then holds the same sums as a column of its own would before the others are
  // added.
  std::fill(field, field + len, 0.0);
  std::vector<std::vector<double>> cols(static_cast<size_t>(nt - 1), std::vector<double>(len, 0.0));
  // Screened tensor of a pair, with the damping of shell 1 (m < k1) under its switch:
  // the field at i is a1 p_j + a2 (d.p_j) d.
  auto tensor = [&](int32_t i, int32_t j, int32_t m, int32_t k1, const double d[3], double& a1, double& a2) {
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[j];
    const double y = frsqrt(r2), y2 = y * y;
    const double r = r2 * y;
    const double ex = std::exp(-ew.aper2 * r2);
    const double b0 = (std::erfc(ew.aper * r) * y + ew.gper1 * ex) * y2;
    const double c0 = (3.0 * b0 + ew.gper2 * ex) * y2;
    const double sw = smooth5_clamped((r - rs) * wsw);
    a1 = -sw * b0;
    a2 = sw * c0;
    if (m < k1) {
      // Removes the fraction exp(-a r³) of the bare 1/r³ and (1 + u) exp(-u) of 3/r⁵,
      // under the damping switch of the polarization energy.
      const double u = adamp[200 * ty[i] + ty[j]] * r2 * r;
      const double f = std::exp(-u) * y2 * y * smooth5_clamped_powers_first((r - chk.rmind) * eopt.dlims);
      a1 += f;
      a2 += -3.0 * (1.0 + u) * f * y2;
    }
  };
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    double* g = me == 0 ? field : cols[static_cast<size_t>(me - 1)].data();
#pragma omp for schedule(static, 16)
    for (int32_t i = ndebut; i <= nfin; ++i) {
      const int32_t k1 = nl(1, i), k3 = nl(3, i);
      const int32_t* e = nb + ni[i];
      const double* pi_ = pm1 + 3 * i - 3;
      double* c = coef ? coef + 2 * row[i - ndebut] : nullptr;
      if (read) {
        // The owner's field summed in registers in the order of the pairs, as the
        // computing sweep sums it in memory; a partner that is the owner's own image
        // goes through memory, between the same two sums.
        const double* xi = x + 3 * i - 3;
        double* gi = g + 3 * i - 3;
        double f0 = gi[0], f1 = gi[1], f2 = gi[2];
        for (int32_t m = 0; m < k3; ++m) {
          const int32_t j = pair_partner(e[m]), s = pair_image(e[m]);
          if (j > nfin) continue;
          const double* xj = x + 3 * j - 3;
          const double d[3] = {xi[0] - xj[0] - ds[s], xi[1] - xj[1] - ds[s + 1], xi[2] - xj[2] - ds[s + 2]};
          const double a1 = c[2 * m], a2 = c[2 * m + 1];
          const double* pj = pm1 + 3 * j - 3;
          const double dpj = d[0] * pj[0] + d[1] * pj[1] + d[2] * pj[2];
          const double dpi = d[0] * pi_[0] + d[1] * pi_[1] + d[2] * pi_[2];
          double* gj = g + 3 * j - 3;
          if (j == i) {
            gi[0] = f0;
            gi[1] = f1;
            gi[2] = f2;
            for (int32_t q = 0; q < 3; ++q) {
              gi[q] += a1 * pj[q] + a2 * dpj * d[q];
              gj[q] += a1 * pi_[q] + a2 * dpi * d[q];
            }
            f0 = gi[0];
            f1 = gi[1];
            f2 = gi[2];
            continue;
          }
          f0 += a1 * pj[0] + a2 * dpj * d[0];
          f1 += a1 * pj[1] + a2 * dpj * d[1];
          f2 += a1 * pj[2] + a2 * dpj * d[2];
          gj[0] += a1 * pi_[0] + a2 * dpi * d[0];
          gj[1] += a1 * pi_[1] + a2 * dpi * d[1];
          gj[2] += a1 * pi_[2] + a2 * dpi * d[2];
        }
        gi[0] = f0;
        gi[1] = f1;
        gi[2] = f2;
        continue;
      }
      for (int32_t m = 0; m < k3; ++m) {
        const int32_t j = pair_partner(e[m]), s = pair_image(e[m]);
        if (j > nfin) continue;
        const double d[3] = {x[3 * i - 3] - x[3 * j - 3] - ds[s], x[3 * i - 2] - x[3 * j - 2] - ds[s + 1],
                             x[3 * i - 1] - x[3 * j - 1] - ds[s + 2]};
        double a1, a2;
        tensor(i, j, m, k1, d, a1, a2);
        if (form) {
          c[2 * m] = a1;
          c[2 * m + 1] = a2;
        }
        const double* pj = pm1 + 3 * j - 3;
        const double dpj = d[0] * pj[0] + d[1] * pj[1] + d[2] * pj[2];
        const double dpi = d[0] * pi_[0] + d[1] * pi_[1] + d[2] * pi_[2];
        for (int32_t q = 0; q < 3; ++q) {
          g[3 * i - 3 + q] += a1 * pj[q] + a2 * dpj * d[q];
          g[3 * j - 3 + q] += a1 * pi_[q] + a2 * dpi * d[q];
        }
      }
    }
  }
  if (form) keep->formed = true;
  for (const auto& c : cols)
    for (size_t q = 0; q < len; ++q) field[q] += c[q];
}

void muadj(const StructureState& st, const Topology& top, const EwaldState& ew, const double* x,
           const double* pm1, double* pm2) {
  const int32_t npair = top.madj / 2;
  const int32_t* adj = top.nadj.base();
  const double* qe = st.qe.base();
  for (int32_t p = 1; p <= npair; ++p) {
    const int32_t i1 = adj[2 * p - 1], i2 = adj[2 * p];
    const double d[3] = {x[3 * i1 - 3] - x[3 * i2 - 3], x[3 * i1 - 2] - x[3 * i2 - 2],
                         x[3 * i1 - 1] - x[3 * i2 - 1]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double y = 1.0 / r;
    const double ex = std::exp(-ew.aper2 * r * r);
    const double b = (ew.gper1 * ex - std::erf(ew.aper * r) * y) * y * y;
    const double c = (ew.gper2 * ex + 3.0 * b) * y * y;
    const bool pol1 = st.npera.allocated() && st.npera(i1), pol2 = st.npera.allocated() && st.npera(i2);
    const double* p1 = pm1 + 3 * i1 - 3;
    const double* p2 = pm1 + 3 * i2 - 3;
    const double dp2 = d[0] * p2[0] + d[1] * p2[1] + d[2] * p2[2];
    const double dp1 = d[0] * p1[0] + d[1] * p1[1] + d[2] * p1[2];
    for (int32_t q = 0; q < 3; ++q) {
      if (pol1) pm2[3 * i1 - 3 + q] += -b * (pol2 ? p2[q] : 0.0) + ((pol2 ? c * dp2 : 0.0) + qe[i2] * b) * d[q];
      if (pol2) pm2[3 * i2 - 3 + q] += -b * (pol1 ? p1[q] : 0.0) + ((pol1 ? c * dp1 : 0.0) - qe[i1] * b) * d[q];
    }
  }
}

namespace {

// Ewald summation of a periodic box: the screened pairs within the real-space cut-off,
// the reciprocal sum (plain or on the particle mesh), the excluded pairs and the self
// and surface terms. Under the short/long split the full level keeps the dipoles'
// remainder rather than the field's.
class EwaldField final : public LongRangeField {
 public:
  LongRange method() const override { return LongRange::ewald; }
  Remainder remainder() const override { return Remainder::dipoles; }

  void charge_field(const ChargeFieldView& v, const double* x, double* eelec) const override {
    if (!v.eopt.cffm_classic && !v.ff.cnopol) {
      ScopedTimer tm(Timer::enefull_time);
      enepere(v.eopt, v.ff, v.st, v.chk, v.ls, v.ew, v.ff.nagroua, x, eelec);
    }
    // With the particle-mesh sum the charges are spread before the dipoles are solved,
    // so that every sweep of the solver only adds the dipoles to that mesh.
    if (v.eopt.cpme && !v.ff.cnopol) qreal(v.eopt, v.st, x, v.dopt.cpmem, v.ew);
  }

  void dipole_field(const SweepView& v, int32_t ndebut, int32_t nfin, const double* x, const SweepStore& store,
                    const double* pm1, double* pm2, double* prec, double& epij) const override {
    mufull_ewald(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, v.ew, ndebut, nfin, x, pm1, pm2, prec, epij, store.pairs);
  }

  void charge_energy(const ChargeEnergyView& v, const double* x, const double* pm1, double& edr, double&,
                     double& epr, double* gr) const override {
    EnergyState& en = v.en;
    if (v.eopt.cffm_classic)
      eneperc3(v.eopt, v.ff, v.st, v.st, v.top, v.ls, en, x, edr, epr, en.pstres(1, 1), en.vlrc_vdw, gr);
    else
      eneperc(v.eopt, v.ff, v.st, v.ls, en, v.nb, x, edr, epr, en.pstres(1, 1), gr, v.rep);
    if (v.eopt.cpme) {
      // Reciprocal energy, virial and mesh potential of the charges and the final
      // dipoles; the forces are gathered from that potential by the assembly.
      if (!mesh_current(v.eopt, v.st, x, v.dopt.cpmem, en)) qreal(v.eopt, v.st, x, v.dopt.cpmem, en);
      mrecm(v.eopt, v.st, v.sc.nagroua, v.sc.cnopol ? nullptr : pm1, nullptr, en, en.ereac);
    }
  }

  void polar_gradient(const PolarGradientView& v, const PolarFrame& f) const override {
    screened_polar_gradient(v, f);
  }

  void close_energy(const EnergyOptions& eopt, const StructureState& st, const Topology& top, int32_t nagroua,
                    bool skip_rec, const double* x, const double* pm1, double* gr, double epol,
                    EnergyState& en) const override {
    enefulc(eopt, st, top, nagroua, skip_rec, x, pm1, gr, epol, en);
  }
};

}  // namespace

const LongRangeField& ewald_field() {
  static const EwaldField method;
  return method;
}

}  // namespace quendar
