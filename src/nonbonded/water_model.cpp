#include "nonbonded/water_model.hpp"

#include <cmath>
#include <vector>

#include "nonbonded/manybody_common.hpp"
#include "state/constants.hpp"

namespace quendar {

void water_model_constants(const std::string& cmodlh, double& a, double& b) {
  static const struct {
    const char* key;
    double a, b;
  } models[] = {{"mpol1", 582000.0, 595.0},        {"mpol3", 729391.66, 337.32},
                {"spc/e", 630099.0313, 625.667},   {"spcfw", 629326.9774, 625.502},
                {"tip3p", 582000.0, 595.0},        {"tippp", 466499.0, 477.0}};
  a = b = 0.0;
  for (const auto& m : models)
    if (cmodlh == m.key) a = m.a, b = m.b;
}

void etip3p(int32_t ndebut, int32_t nlast, const double* x, double* gr, double& virt) {
  auto& p = partage;
  double a12 = 0.0, b6 = 0.0;
  water_model_constants(p.cmodlh, a12, b6);
  b6 = -b6;
  // Tail of the r^-6 part beyond the cut-off for a uniform water density:
  // (2 pi N^2 / V) * integral of r^2 (-B/r^6) = 2 pi N^2 (-B) / (3 V rc^3). Formed on
  // every call, so that it follows the volume and the water count.
  double etail = 0.0;
  if (p.cbox && p.vbox > 0.0) {
    const double nw = static_cast<double>(p.nwf - p.nwi + 1);
    etail = 2.0 * constants::pi * b6 * nw * nw / (3.0 * p.vbox * p.rpolh2 * p.rpolh);
  }
  const bool keep = !mb::subtraction_pass();
  const mb::View v(x);
  const int32_t nt = team();
  const int64_t lopt = p.length_optimal;
  const double rpolhm = p.rpolhm, dlims = p.dlims;
  std::vector<double> sa(static_cast<size_t>(nt)), sb(sa), sv(sa);
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    thread_num = me;
    double* col = gr + me * lopt;
    double ea = 0.0, eb = 0.0, vir = 0.0;
#pragma omp for schedule(guided, 1)
    for (int32_t i = ndebut; i <= nlast; ++i) {
      const int32_t g = v.group(i);
      const int32_t o = v.molh[8 * g - 7];
      const double eo = v.ecor[o];
      if (eo == 0.0) continue;
      const double* xo = v.pos(o);
      double go[3] = {0, 0, 0};
      const int64_t base = v.nbfinlt[g];
      for (int32_t k = 1; k <= v.nbfinlh[g]; ++k) {
        const int32_t j = v.nblh[base + 2 * k - 1];
        const double* t = v.shift(v.nblh[base + 2 * k]);
        const int32_t pj = v.molh[8 * j - 7];
        const double* xp = v.pos(pj);
        const double d[3] = {xp[0] + t[0] - xo[0], xp[1] + t[1] - xo[1], xp[2] + t[2] - xo[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + v.rv(o) + v.rv(pj);
        const double r = std::sqrt(r2);
        const double s = (r - rpolhm) * dlims;
        double sig = 0.0, ds = 0.0;
        if (!(s <= 1.0)) {
          sig = -1.0;
        } else if (s >= 0.0) {
          sig = -mb::q5(s);
          ds = -mb::dq5(s);
        }
        // Both weights enter, so that a masked partner does not interact.
        const double we = eo * v.ecor[pj];
        const double f = we * (1.0 + sig);
        const double ir2 = 1.0 / r2, ir6 = ir2 * ir2 * ir2;
        const double e12 = a12 * ir6 * ir6, e6 = b6 * ir6;
        ea += f * e12;
        eb += f * e6;
        const double q = (-6.0 * (2.0 * e12 + e6) * f + we * dlims * ds * r * (e12 + e6)) * ir2;
        double* gp = col + 3 * (pj - 1);
        for (int c = 0; c < 3; ++c) {
          gp[c] += q * d[c];
          go[c] -= q * d[c];
        }
        vir += r2 * q;
      }
      double* g0 = col + 3 * (o - 1);
      for (int c = 0; c < 3; ++c) g0[c] += go[c];
    }
    sa[static_cast<size_t>(me)] = ea;
    sb[static_cast<size_t>(me)] = eb;
    sv[static_cast<size_t>(me)] = vir;
  }
  for (int32_t t = 0; t < nt; ++t) {
    virt += sv[static_cast<size_t>(t)];
    if (keep) {
      p.erep += sa[static_cast<size_t>(t)];
      p.ephob1 += sb[static_cast<size_t>(t)];
    }
  }
  if (keep) p.ephob1 += etail;
}

}  // namespace quendar
