#include "nonbonded/water_model.hpp"

#include <cmath>
#include <vector>

#include "base/switching.hpp"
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

void etip3p(const EnergyOptions& eopt, const HbondParameters& hp,
            const StructureState& st, const GroupState& grp, const mb::View& v, EnergyState& en,
            int32_t ndebut, int32_t nlast, double* gr, double& virt) {
  double a12 = 0.0, b6 = 0.0;
  water_model_constants(eopt.cmodlh, a12, b6);
  b6 = -b6;
  // Tail of the r^-6 part beyond the cut-off for a uniform water density:
  // (2 pi N^2 / V) * integral of r^2 (-B/r^6) = 2 pi N^2 (-B) / (3 V rc^3). Formed on
  // every call, so that it follows the volume and the water count.
  double etail = 0.0;
  if (st.cbox && st.vbox > 0.0) {
    const double nw = static_cast<double>(grp.nwf - grp.nwi + 1);
    etail = 2.0 * constants::pi * b6 * nw * nw / (3.0 * st.vbox * hp.rpolh2 * hp.rpolh);
  }
  const bool keep = !mb::subtraction_pass(en);
  const double rpolhm = hp.rpolhm, dlims = eopt.dlims;
  // The short pass of a two-level evaluation keeps no energy: its sums go nowhere.
  double unkept = 0.0;
  mb::over_groups<3>(
      v, ndebut, nlast, gr, st.length_optimal,
      {keep ? &en.erep : &unkept, keep ? &en.ephob1 : &unkept, &virt}, [] { return 0; },
      [&](int, const mb::Group& gp, std::array<double, 3>& acc) {
        LocalH& l = localh;
        const int32_t o = gp.o;
        const double eo = v.ecor[o];
        const double* xo = v.pos(o);
        // Pair terms go straight into the thread's sums.
        double& ea = acc[0];
        double& eb = acc[1];
        double& vir = acc[2];
        mb::for_each_partner(
            v, l.ninitlh, 1, l.nlastlh,
            [&](int32_t, int32_t, const double* t, int32_t pj) {
              const double* xp = v.pos(pj);
              const double d[3] = {xp[0] + t[0] - xo[0], xp[1] + t[1] - xo[1], xp[2] + t[2] - xo[2]};
              const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + v.rv(o) + v.rv(pj);
              const double r = std::sqrt(r2);
              const double s = (r - rpolhm) * dlims;
              double sig = 0.0, ds = 0.0;
              if (!(s <= 1.0)) {
                sig = -1.0;
              } else if (s >= 0.0) {
                sig = -rise5_horner(s);
                ds = -drise5_factored(s);
              }
              // Both weights enter, so that a masked partner does not interact.
              const double we = eo * v.ecor[pj];
              const double f = we * (1.0 + sig);
              const double ir2 = 1.0 / r2, ir6 = ir2 * ir2 * ir2;
              const double e12 = a12 * ir6 * ir6, e6 = b6 * ir6;
              ea += f * e12;
              eb += f * e6;
              const double q = (-6.0 * (2.0 * e12 + e6) * f + we * dlims * ds * r * (e12 + e6)) * ir2;
              double* gp_ = gp.col + 3 * (pj - 1);
              for (int c = 0; c < 3; ++c) {
                gp_[c] += q * d[c];
                l.go[c] -= q * d[c];
              }
              vir += r2 * q;
            },
            mb::Masked::visit);
        return true;
      });
  // The tail goes as 1/V: under a uniform strain its r dE/dr is -3 etail.
  if (keep) {
    en.ephob1 += etail;
    virt -= 3.0 * etail;
  }
}

}  // namespace quendar
