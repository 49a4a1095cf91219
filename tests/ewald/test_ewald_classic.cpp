// Real-space Ewald sum of the classic force field: the three van der Waals forms
// against finite differences of their energy (forces and box strain), the closed form
// of a pair that is also a fully scaled 1-4 pair, and the switches' virial share.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ewald_system.hpp"
#include "state/connectivity_state.hpp"

namespace quendar {
namespace {

constexpr double coulomb = 331.9051271;

struct Classic : ::testing::Test {
  test::EwaldSystem s;
  ConnectivityState con;
  double virt = 0.0, vlrc = 0.0;

  // Eight atoms of alternating charge scattered in a 12 Å cube, cut-off 5.5 Å with a
  // 1 Å switch; type pair 1-1 with the parameters of the form.
  void make(int32_t mode) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-6.0, 6.0);
    std::vector<double> xyz, q;
    for (int32_t i = 0; i < 8; ++i) {
      for (int32_t c = 0; c < 3; ++c) xyz.push_back(u(gen));
      q.push_back(i % 2 ? 0.4 : -0.4);
    }
    s.build(xyz, q, 12.0, 5.5, 1.0);
    s.pt.n_lj_exp = mode;
    s.pt.coxp(201) = mode == 12 ? 0.15 : (mode == 0 ? 0.2 : 800.0);
    s.pt.rvw(201) = mode == 1 ? 9.0 : 3.2;  // a squared radius in form 1
    s.pt.cfact6 = 2.0;
    s.pt.adamp(201) = mode == 0 ? 1.5 : 3.0;
    s.pt.crtor(1, 201) = 9.0;
    s.pt.crtor(2, 201) = 6.0;
    s.pt.ceps(201) = -22.0;  // van der Waals switch over 2..22 Å
    s.setup(1e-6, false);
  }

  double energy(std::vector<double>* g = nullptr) {
    std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
    double eqc = 0.0, ev = 0.0;
    virt = vlrc = 0.0;
    eneperc3(s.eopt, s.pt, s.st, con, s.top, s.ls, s.en, s.x.data(), eqc, ev, virt, vlrc, gr.data());
    if (g) {
      g->assign(static_cast<size_t>(3 * s.st.nato), 0.0);
      for (size_t t = 0; t < 64; ++t)
        for (size_t c = 0; c < g->size(); ++c) (*g)[c] += gr[t * static_cast<size_t>(s.st.length_optimal) + c];
    }
    return eqc + ev;
  }
};

// Forces and the scalar virial against central differences, for each form; the
// 12-6 form with two 1-4 pairs (one of them listed twice, corrected twice).
TEST_F(Classic, GradientAndVirialMatchFiniteDifferences) {
  for (int32_t mode : {12, 0, 1}) {
    SCOPED_TRACE(mode);
    make(mode);
    if (mode == 12) {
      s.top.ntor(1) = 3;
      con.mtor.allocate(Range(1, 4), Range(0, 3));
      const int32_t ends[3][2] = {{1, 2}, {3, 4}, {3, 4}};
      for (int32_t k = 1; k <= 3; ++k) {
        con.mtor(1, k) = ends[k - 1][0];
        con.mtor(4, k) = ends[k - 1][1];
      }
      s.pt.cor_elec_14 = -coulomb / 2.0;
      s.pt.cor_vdw_14 = -0.5;
    }
    std::vector<double> g;
    energy(&g);
    const double v0 = virt;
    // h = 1e-5 Å: truncation h² E''' ~ 1e-8 and rounding 1e-15 E/h ~ 1e-9.
    const double h = 1e-5;
    for (int32_t c = 0; c < 3 * s.st.nato; ++c) {
      const double x0 = s.x[static_cast<size_t>(c)];
      s.x[static_cast<size_t>(c)] = x0 + h;
      const double ep = energy();
      s.x[static_cast<size_t>(c)] = x0 - h;
      const double em = energy();
      s.x[static_cast<size_t>(c)] = x0;
      EXPECT_NEAR(g[static_cast<size_t>(c)], (ep - em) / (2 * h), 1e-5 * (1.0 + std::abs(g[static_cast<size_t>(c)])))
          << c;
    }
    // Box and coordinates scaled together at fixed alpha: dE/ds = sum r dE/dr.
    test::EwaldSystem a = s, b = s;
    a.scale(1 + h);
    b.scale(1 - h);
    std::swap(s, a);
    const double ep = energy();
    std::swap(s, a);
    std::swap(s, b);
    const double em = energy();
    std::swap(s, b);
    EXPECT_NEAR(v0, (ep - em) / (2 * h), 1e-5 * (1.0 + std::abs(v0)));
  }
}

// Two atoms 2.5 Å apart, also the ends of a proper torsion with both 1-4 divisors 1:
// the correction takes the whole bare pair away, the van der Waals energy vanishes
// and the Coulomb energy is what the screening removed, -C q1 q2 erf(alpha r)/r.
// Nothing is switched, so the switches' virial share is zero.
TEST_F(Classic, FullyScaledOneFourPairLeavesTheScreenedRemainder) {
  s.build({0.0, 0.0, 0.0, 2.5, 0.0, 0.0}, {0.5, -0.3}, 20.0, 8.0, 1.0);
  s.pt.n_lj_exp = 12;
  s.pt.coxp(201) = 0.2;
  s.pt.rvw(201) = 3.0;
  s.pt.cfact6 = 2.0;
  s.pt.cor_elec_14 = -coulomb;
  s.pt.cor_vdw_14 = -1.0;
  s.top.ntor(1) = 1;
  con.mtor.allocate(Range(1, 4), Range(0, 1));
  con.mtor(1, 1) = 1;
  con.mtor(4, 1) = 2;
  s.setup(1e-6, false);
  s.st.qtot = 0.0;  // no background: the pair alone
  std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
  double eqc = 0.0, ev = 0.0, v = 0.0, vl = 0.0;
  eneperc3(s.eopt, s.pt, s.st, con, s.top, s.ls, s.en, s.x.data(), eqc, ev, v, vl, gr.data());
  // The pair's distance carries the single-precision reciprocal root of the list
  // kernel (relative 1e-16 after its Newton step): 1e-12 absolute.
  EXPECT_NEAR(ev, 0.0, 1e-12);
  EXPECT_NEAR(eqc, -coulomb * 0.5 * -0.3 * std::erf(s.en.aper * 2.5) / 2.5, 1e-12);
  EXPECT_EQ(vl, 0.0);
}

}  // namespace
}  // namespace quendar
