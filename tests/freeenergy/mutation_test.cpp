// A mutation run end to end: the structure and its site list read by the program, set
// up, and evaluated at coupling weights; compared with the plain run of either end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/fixture.hpp"
#include "support/energy.hpp"
#include "driver/quendar_main.hpp"
#include "freeenergy/alchemy_section.hpp"
#include "freeenergy/palchem.hpp"
#include "freeenergy/report.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

const fs::path data = fs::path(QUENDAR_TEST_DATA) / "freeenergy";

// The energy components of one evaluation and its gradient.
struct Evaluation {
  std::vector<double> e;  // total, then the components
  std::vector<double> g;
  std::vector<double> x;
};

const char* const labels[] = {"total", "bond",   "angle",   "torsion", "improper", "repulsion", "Coulomb",
                              "polarization", "dispersion", "hydrogen bond", "charge transfer", "direct",
                              "stretch-torsion"};

Evaluation evaluate(Partage& p) {
  double etot = 0.0;
  etot = fresh_energy(p, p.g_x, p.gr);
  Evaluation r;
  r.e = {etot,   p.ebond, p.eang,  p.etor, p.etimp, p.erep, p.eqq,
         p.epol, p.ephob, p.elh,   p.etcm, p.edir,  p.est};
  r.g.assign(p.gr.data(), p.gr.data() + 3 * p.nato);
  r.x.assign(p.g_x.data(), p.g_x.data() + 3 * p.nato);
  return r;
}

class Mutation : public DriverTest {
 protected:
  const char* scratch_prefix() const override { return "quendar_alchemy_"; }
  void SetUp() override {
    DriverTest::SetUp();
    enter_scratch();
    fs::copy(data / "w", tmp / "w");
  }
  // A single point of structure `name`, with or without its site list; the record
  // keeps the set-up structure for further evaluations. Dipoles converge to 1e-10 D
  // on average, far below the tolerances compared.
  int run(const std::string& name, bool alchemy) {
    std::string donnee = parameter_file((data / "ff").string(), {name}, DipoleSolver{500, 10}, "ene");
    if (alchemy) {
      const size_t at = donnee.find("--------------------------\n|   Fichiers a analyser");
      donnee.insert(at, alchemy_section(0));
    }
    write_file(tmp / "donnee", donnee);
    std::vector<std::string> args = {"quendar", "donnee"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return quendar_run(st, static_cast<int>(argv.size()), argv.data());
  }
  Evaluation plain(const std::string& name) {
    EXPECT_EQ(run(name, false), 0) << out.str();
    return evaluate(st);
  }
  Evaluation alchemical(const std::string& name) {
    EXPECT_EQ(run(name, true), 0) << out.str();
    return evaluate(st);
  }
  Evaluation at(double diter1, double diter2) {
    Themes t(st);
    talchem(alchemy_records(t), diter1, diter2, st.g_x);
    return evaluate(st);
  }
};

// Relative difference on the scale of the largest magnitude of the pair (1 kcal/mol
// at least, so that a component near zero is compared absolutely).
double rel(double a, double b) { return std::abs(a - b) / std::max({1.0, std::abs(a), std::abs(b)}); }

// The gradient compared through what does not depend on the frame: two runs whose
// atoms have other masses are set in other inertia frames. For every pair of atoms,
// g_i . g_j and g_i . (x_j - x_1).
std::vector<double> invariants(const Evaluation& v) {
  const size_t n = v.g.size() / 3;
  std::vector<double> r;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      double gg = 0.0, gx = 0.0;
      for (size_t c = 0; c < 3; ++c) {
        gg += v.g[3 * i + c] * v.g[3 * j + c];
        gx += v.g[3 * i + c] * (v.x[3 * j + c] - v.x[c]);
      }
      r.push_back(gg);
      r.push_back(gx);
    }
  return r;
}

void expect_close(const Evaluation& a, const Evaluation& b, double tol, const std::string& what) {
  for (size_t c = 0; c < a.e.size(); ++c)
    EXPECT_LE(rel(a.e[c], b.e[c]), tol) << what << " " << labels[c] << " " << a.e[c] << " " << b.e[c];
  ASSERT_EQ(a.g.size(), b.g.size());
  const std::vector<double> ia = invariants(a), ib = invariants(b);
  for (size_t k = 0; k < ia.size(); ++k) EXPECT_LE(rel(ia[k], ib[k]), tol) << what << " gradient invariant " << k;
}

TEST_F(Mutation, EndOneIsThePlainRunBitForBit) {
  const Evaluation p = plain("methanol");
  const Evaluation a = alchemical("methanol");
  for (size_t c = 0; c < p.e.size(); ++c) EXPECT_EQ(a.e[c], p.e[c]) << labels[c];
  EXPECT_EQ(a.g, p.g);
  // The weights (1, 0) set again give the same bits: every value comes from its end points.
  const Evaluation again = at(0.3, 0.7);
  (void)again;
  const Evaluation back = at(1.0, 0.0);
  for (size_t c = 0; c < p.e.size(); ++c) EXPECT_EQ(back.e[c], p.e[c]) << labels[c];
  EXPECT_EQ(back.g, p.g);
}

TEST_F(Mutation, EndTwoIsTheDirectSetUpOfTheMutant) {
  const Evaluation direct = plain("mutant");
  alchemical("methanol");
  const Evaluation a = at(0.0, 1.0);
  // The two runs sum the same terms in other orders (the end-2 torsion terms after the
  // others): they agree to rounding, far inside 1e-10 of the largest magnitude.
  expect_close(a, direct, 1e-10, "(0, 1)");
  // The mutation changes the bonded, the repulsion, the Coulomb and the polarization
  // energy: the comparison is not between two copies of end 1.
  const Evaluation p = plain("methanol");
  for (const size_t c : {1, 2, 3, 6, 7}) EXPECT_GT(rel(p.e[c], direct.e[c]), 1e-6) << labels[c];
}

TEST_F(Mutation, NullMutationIsThePlainRunAtEveryWeight) {
  const Evaluation p = plain("null");
  alchemical("null");
  for (const double l : {1.0, 0.75, 0.5, 0.2, 0.0}) {
    const Evaluation a = at(l, 1.0 - l);
    // l A + (1 - l) A differs from A by a few ulp; nothing larger may appear.
    expect_close(a, p, 1e-13, "lambda " + std::to_string(l));
  }
}

// Site lists the set-up refuses, each with its framed message and status 1, before
// anything is indexed with the faulty entry.
TEST_F(Mutation, RefusedSiteLists) {
  fs::copy(fs::path(QUENDAR_TEST_DATA) / "structure" / "nma.sle", tmp / "w" / "nma.sle");
  fs::copy(fs::path(QUENDAR_TEST_DATA) / "structure" / "nma.xyz", tmp / "w" / "nma.xyz");
  const struct {
    const char* name;
    const char* sites;
    const char* message;
  } cases[] = {
      {"methanol", "   4 -> 40 1 HB 2.014 0.08 0.08 0.0\n   4 -> 40 1 HB 2.014 0.08 0.08 0.0\n",
       "listed twice in the alchemical sites"},
      // The line ends after the name: the end-2 mass would be 0, a division by zero in
      // the dynamics.
      {"methanol", "   4 -> 40 1 HB\n", "end-2 mass of atom 4 is not positive"},
      // Nine distinct pairs of end types, one more than the hybrid types 72..79.
      {"nma",
       "   1 -> 40 1 HB 2.0 0 0 0\n   2 -> 40 1 HB 2.0 0 0 0\n   3 -> 1 6 CT 12.0 0 0 0\n"
       "   5 -> 40 1 HB 2.0 0 0 0\n   6 -> 40 1 HB 2.0 0 0 0\n   7 -> 40 1 HB 2.0 0 0 0\n"
       "   8 -> 40 1 HB 2.0 0 0 0\n   9 -> 2 1 HA 1.0 0 0 0\n   4 -> 4 6 C 12.0 0 0 0\n",
       "calch nombre de type trop eleve"},
  };
  for (const auto& c : cases) {
    write_file(tmp / "w" / (std::string(c.name) + ".alc"), std::string("refused site list\n") + c.sites);
    out.str("");
    st = Partage{};
    EXPECT_EQ(run(c.name, true), 1) << c.message;
    const std::string listing = read_file(tmp / "w" / (std::string(c.name) + ".out"));
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing;
  }
}

// Coupling weights without recorded end points (a restart flagged as alchemical in a
// run without the alchemy section) are refused rather than applied to an empty table.
TEST_F(Mutation, WeightsWithoutEndPointsAreRefused) {
  plain("methanol");
  Themes t(st);
  int status = 0;
  try {
    talchem(alchemy_records(t), 0.0, 1.0, st.g_x);
  } catch (const run_stopped& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.str().find("no alchemical end points"), std::string::npos);
}

// A second set-up call of the same structure (the minimiser's) leaves the end points
// and the current parameters as they are.
TEST_F(Mutation, SecondSetUpCallChangesNothing) {
  alchemical("methanol");
  const Evaluation mid = at(0.4, 0.6);
  const AlchemyOptions before = st;
  Themes t(st);
  palchem(alchemy_records(t), st.g_x);
  const AlchemyOptions& after = st;
  for (int32_t k = 1; k <= before.nalch; ++k)
    for (int32_t r = 1; r <= 5; ++r) EXPECT_EQ(after.malch(r, k), before.malch(r, k));
  const Evaluation again = evaluate(st);
  EXPECT_EQ(again.e, mid.e);
  EXPECT_EQ(at(0.0, 1.0).e, at(0.0, 1.0).e);
}

namespace geom {
using V = std::array<double, 3>;
V pos(const Partage& p, int32_t i) { return {p.g_x(3 * i - 2), p.g_x(3 * i - 1), p.g_x(3 * i)}; }
V sub(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V cross(V a, V b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double angle(V u, V v) { return std::acos(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v))); }
}  // namespace geom

// dE/dlambda of the bonded components from energies at lambda +- h, against the
// derivative of the interpolated parameters (lambda the weight of end 1): a bond
// k (r - r0)^2 changes by (k1 - k2)(r - r0)^2 - 2 k (r - r0)(r0_1 - r0_2), an angle
// alike, and a perturbed torsion, lambda T1 + (1 - lambda) T2, by T1 - T2. The Coulomb
// energy, quadratic in the charges and so in lambda, has the central difference of its
// exact parabola through three weights.
TEST_F(Mutation, CouplingDerivativeMatchesTheInterpolatedParameters) {
  using namespace geom;
  alchemical("methanol");
  const double l = 0.6, h = 1e-3;
  const Evaluation up = at(l + h, 1.0 - l - h), down = at(l - h, 1.0 - l + h);
  at(l, 1.0 - l);
  const Partage& p = st;
  double dbond = 0.0, dangle = 0.0, dtor = 0.0;
  const int32_t nb = p.nbond, na = p.nang;
  for (int32_t e = p.mbond(1, nb + 1); e <= p.mbond(2, nb + 1); ++e) {
    const int32_t m1 = p.mbond(1, nb + 2 + e - p.mbond(1, nb + 1)), m2 = p.mbond(2, nb + 2 + e - p.mbond(1, nb + 1));
    ASSERT_GT(m2, 0);
    for (int32_t b = 1; b <= nb; ++b) {
      if (p.ntbond(b) != e) continue;
      const V d = sub(pos(p, p.mbond(1, b)), pos(p, p.mbond(2, b)));
      const double r = std::sqrt(dot(d, d)), dr = r - p.r0(e);
      dbond += (p.ckbond(m1) - p.ckbond(m2)) * dr * dr - 2.0 * p.ckbond(e) * dr * (p.r0(m1) - p.r0(m2));
    }
  }
  for (int32_t e = p.mangle(1, na + 1); e <= p.mangle(2, na + 1); ++e) {
    const int32_t col = na + 2 + e - p.mangle(1, na + 1), m1 = p.mangle(1, col), m2 = p.mangle(2, col);
    ASSERT_GT(m2, 0);
    for (int32_t a = 1; a <= na; ++a) {
      if (p.ntangle(a) != e) continue;
      const V j = pos(p, p.mangle(2, a));
      const double dth = angle(sub(pos(p, p.mangle(1, a)), j), sub(pos(p, p.mangle(3, a)), j)) - p.theta0(e);
      dangle += (p.ckang(m1) - p.ckang(m2)) * dth * dth - 2.0 * p.ckang(e) * dth * (p.theta0(m1) - p.theta0(m2));
    }
  }
  const int32_t mx = std::max({p.ntor(1), p.ntor(2), p.ntor(3), p.ntor(4)});
  int pairs = 0;
  for (int32_t c = p.mtor(1, mx + 1); c <= p.mtor(2, mx + 1); c += 2, ++pairs) {
    const int32_t t = p.mtor(1, c);
    const V b1 = sub(pos(p, p.mtor(2, t)), pos(p, p.mtor(1, t))), b2 = sub(pos(p, p.mtor(3, t)), pos(p, p.mtor(2, t))),
            b3 = sub(pos(p, p.mtor(4, t)), pos(p, p.mtor(3, t)));
    const double phi = angle(cross(b1, b2), cross(b2, b3));
    for (int j = 2; j <= 4; ++j)
      for (const auto& [col, sign] : {std::pair{c, 1.0}, std::pair{c + 1, -1.0}}) {
        const int32_t e = p.mtor(j, col);
        dtor += sign * p.vtor(1, e) * (1.0 + std::cos(p.vtor(2, e) * phi - p.vtor(3, e)));
      }
  }
  EXPECT_GT(pairs, 0);
  // The bond and angle energies are cubic in lambda: the central difference is off by
  // h^2/6 times the third derivative, below 1e-6 of these magnitudes.
  EXPECT_NEAR((up.e[1] - down.e[1]) / (2 * h), dbond, 1e-6 * std::max(1.0, std::abs(dbond)));
  EXPECT_NEAR((up.e[2] - down.e[2]) / (2 * h), dangle, 1e-6 * std::max(1.0, std::abs(dangle)));
  // Linear in lambda: exact up to the rounding of energies of order 1 divided by 2h.
  EXPECT_NEAR((up.e[3] - down.e[3]) / (2 * h), dtor, 1e-9);
  EXPECT_NE(dbond, 0.0);
  EXPECT_NE(dangle, 0.0);
  EXPECT_NE(dtor, 0.0);
  const double e0 = at(0.0, 1.0).e[6], e5 = at(0.5, 0.5).e[6], e1 = at(1.0, 0.0).e[6];
  const double slope = (e1 - e0) + (4.0 * e5 - 2.0 * e0 - 2.0 * e1) * (1.0 - 2.0 * l);
  EXPECT_NEAR((up.e[6] - down.e[6]) / (2 * h), slope, 1e-8 * std::max(1.0, std::abs(slope)));
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// The lines between two headings of the report.
std::string section(const std::string& s, const std::string& from, const std::string& to) {
  const size_t a = s.find(from), b = s.find(to, a);
  return a == std::string::npos || b == std::string::npos ? "" : s.substr(a + from.size(), b - a - from.size());
}

// The report after a switch to (0.25, 0.75): each changed bonded entry once beside its
// two ends, each term touching a site once, and the pair blocks of the three sites.
TEST_F(Mutation, ReportListsEveryChangedEntryOnce) {
  alchemical("methanol");
  at(0.25, 0.75);
  std::ostringstream listing;
  io::set_listing(&listing);
  Themes t(st);
  talchem_out(6, alchemy_records(t), 0.25, 0.75);
  io::set_listing(&out);
  const std::string s = listing.str();
  EXPECT_EQ(s.find("\nFree energy altererd parameters for lambda value :      0.2500, mpi process :"), 0u) << s;
  // The four bonds of the carbon (a site) have new entries after the file's; those of
  // the two mutated hydrogens take the CT-HB entry at end 2.
  const std::string bonds = section(s, "harmonic constant :\n\n", "\n      List of stretching");
  EXPECT_EQ(count(bonds, "\n"), 4u) << bonds;
  EXPECT_EQ(count(bonds, "1.100"), 2u) << bonds;  // r0 of CT-HB at end 2, for H1 and H2
  const std::string listed = section(s, "bond not altered) : \n\n", "\n - Bending");
  EXPECT_EQ(count(listed, "\n"), 4u) << listed;
  // Angles: every angle at the carbon touches it (six), and the one at the oxygen.
  const std::string angles = section(s, "angle not altered) : \n\n", "\n - Torsion");
  EXPECT_EQ(count(angles, "\n"), 7u) << angles;
  // Three torsions HA-CT-OH-HO, each with three rows in either table and one row in the
  // list of created torsions.
  const std::string created = section(s, "List of created torsional angles : \n\n", "\n - Correction");
  EXPECT_EQ(count(created, "\n"), 3u) << created;
  EXPECT_EQ(count(section(s, "(removed), constant, phase and angle :\n\n", "\n - Torsion parametersi (created)"), "\n"),
            9u);
  EXPECT_NE(s.find(" - No improper torsion altered "), std::string::npos);
  EXPECT_EQ(count(s, " Atom-atom parameters :"), 3u);
  EXPECT_EQ(s.find("Atom-pseudo particule"), std::string::npos);  // no pseudo-particles
  // The site H1 at (0.25, 0.75): its charge between the two ends.
  EXPECT_NE(s.find("  charge  qq             0.070000000        0.040000000        0.080000000"), std::string::npos)
      << s;
}

}  // namespace
}  // namespace quendar::test
