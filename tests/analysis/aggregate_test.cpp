// Aggregate extraction on small hand-made systems: the selection against a brute-force
// search of the same rule (isolated and periodic), the .agr and .pot frames line by
// line, the environment potential against the direct sum over the particles outside
// the aggregate, the analysed coordinates and the population map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "analysis/aggregate.hpp"
#include "analysis/ring_pucker.hpp"
#include "io/units.hpp"
#include "support/text_lines.hpp"

namespace quendar {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> file_lines(const fs::path& f) {
  std::ifstream in(f);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

using test::numbers_from;

struct Atom {
  std::string seg;
  int32_t z;     // atomic number
  int32_t type;  // force-field type
  double q;
  double x, y, z_;
};

// A system of molecules (lists of atoms) with its records; solute segment "SOL ".
class AggregateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quendar_aggregate_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fopt.ngroup = 1;
    fopt.nelem(1) = 1;
    fopt.elemen(1, 1) = "SOL ";
    topt.maext.allocate(Range(0, 10));
    topt.naext = 1;
    topt.maext(1) = 1;
    topt.rexagr = 3.5;
  }
  void TearDown() override {
    io::reset_units();
    fs::remove_all(dir);
  }

  void molecule(std::vector<Atom> atoms) { mols.push_back(std::move(atoms)); }
  void water(const std::string& seg, double ox, double oy, double oz, double hq = 0.329) {
    molecule({{seg, 8, 10, -2 * hq, ox, oy, oz},
              {seg, 1, 21, hq, ox + 0.757, oy + 0.586, oz},
              {seg, 1, 21, hq, ox - 0.757, oy + 0.586, oz}});
  }
  // Fills the records from the molecules, in molecule order.
  void build() {
    int32_t n = 0;
    for (const auto& m : mols) n += int32_t(m.size());
    st.nato = st.natc = st.ntot_part = n;
    st.segn.allocate(Range(0, n));
    st.qq.allocate(Range(0, n));
    st.matom.allocate(Range(0, n));
    st.ntype.allocate(Range(0, n));
    x.allocate(Range(3 * n));
    pm.allocate(Range(3 * n));
    top.molecule_tot_num = int32_t(mols.size());
    top.nmolec.allocate(Range(0, top.molecule_tot_num));
    top.molec.allocate(Range(n));
    int32_t i = 0;
    for (size_t m = 0; m < mols.size(); ++m) {
      for (const Atom& a : mols[m]) {
        ++i;
        st.segn(i) = a.seg, st.matom(i) = a.z, st.ntype(i) = a.type, st.qq(i) = a.q;
        x(3 * i - 2) = a.x, x(3 * i - 1) = a.y, x(3 * i) = a.z_;
        top.molec(i) = i;
      }
      top.nmolec(int32_t(m) + 1) = i;
    }
  }
  // The 27 images of a cubic box of edge l, shifts (a, b, c) with a outermost.
  void periodic(double l) {
    st.cbox = true;
    st.nimag = 27;
    int k = 0;
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        for (int c = -1; c <= 1; ++c) {
          im.dsymp(3 * k + 1) = a * l, im.dsymp(3 * k + 2) = b * l, im.dsymp(3 * k + 3) = c * l;
          ++k;
        }
    im.nbsym = 40;
  }

  // Brute force of the rule: a molecule image is selected when one of its heavy atoms
  // lies within rexagr of a centre; the solute's own molecules only at other images.
  std::vector<std::tuple<int32_t, double, double, double>> brute_force(const std::vector<int32_t>& centres) {
    std::vector<std::tuple<int32_t, double, double, double>> sel;
    const int images = st.cbox ? 27 : 1;
    int32_t first = 1;
    for (const auto& m : mols) {
      bool solute = false;
      for (const Atom& a : m) solute = solute || a.seg == "SOL ";
      for (int k = 0; k < images; ++k) {
        const double t[3] = {st.cbox ? im.dsymp(3 * k + 1) : 0.0, st.cbox ? im.dsymp(3 * k + 2) : 0.0,
                             st.cbox ? im.dsymp(3 * k + 3) : 0.0};
        if (solute && t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0) continue;
        bool near = false;
        for (const Atom& a : m)
          for (const int32_t c : centres)
            if (a.z != 1 && std::hypot(a.x + t[0] - x(3 * c - 2), a.y + t[1] - x(3 * c - 1), a.z_ + t[2] - x(3 * c)) <=
                                topt.rexagr * (1 + 1e-15))
              near = true;
        if (near)
          for (size_t l = 0; l < m.size(); ++l) sel.emplace_back(first + int32_t(l), t[0], t[1], t[2]);
      }
      first += int32_t(m.size());
    }
    return sel;
  }
  std::vector<std::tuple<int32_t, double, double, double>> selected(const Aggregate& agg) {
    std::vector<std::tuple<int32_t, double, double, double>> v;
    for (const SolventAtom& s : agg.msolv)
      v.emplace_back(s.atom, s.offset ? im.dsymp(s.offset) : 0.0, s.offset ? im.dsymp(s.offset + 1) : 0.0,
                     s.offset ? im.dsymp(s.offset + 2) : 0.0);
    return v;
  }

  // One extract call; the .agr and .pot frames as lines.
  void run_extract(std::vector<std::string>& agr, std::vector<std::string>& pot) {
    Array<double, 1> vp(Range(st.natc)), ee(Range(3 * st.natc));
    if (vpot.allocated()) vp = vpot, ee = eelec;
    ASSERT_EQ(io::open(70, (dir / "s.agr").string(), io::Status::unknown), 0);
    ASSERT_EQ(io::open(71, (dir / "s.pot").string(), io::Status::unknown), 0);
    extract(fopt, topt, copt, st, top, rt, im, ndim, ndim, x, pm, vp, ee, nd2, dprec, dprec, 70, 71);
    io::close(70);
    io::close(71);
    agr = file_lines(dir / "s.agr");
    pot = file_lines(dir / "s.pot");
  }

  fs::path dir;
  FileOptions fopt;
  TrajectoryOptions topt;
  ConstraintOptions copt;
  StructureState st;
  Topology top;
  RestraintTables rt;
  ImageTable im;
  std::vector<std::vector<Atom>> mols;
  Array<double, 1> x, pm, vpot, eelec;
  Array<int32_t, 2> nd2 = Array<int32_t, 2>(Range(0, 1), Range(0, 1));
  int32_t ndim = 1;
  double dprec = 0.0;
};

// Forty waters scattered around a two-atom solute, and three placed by hand: one
// oxygen exactly at rexagr (selected), one with only a hydrogen inside (left out),
// one far away.
TEST_F(AggregateTest, IsolatedSelectionIsTheBruteForceOne) {
  molecule({{"SOL ", 6, 5, 0.2, 0.0, 0.0, 0.0}, {"SOL ", 7, 6, -0.2, 1.4, 0.0, 0.0}});
  water("WAT ", -3.5, 0.0, 0.0);                  // O at exactly rexagr of the centre
  water("WAT ", 0.0, -3.2 - 0.586 + 0.0, 0.757);  // hydrogen at 3.2 Å, oxygen beyond
  water("WAT ", 20.0, 0.0, 0.0);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-6.0, 6.0);
  for (int k = 0; k < 40; ++k) water("WAT ", u(gen), u(gen), u(gen));
  build();
  // A centre listed twice changes nothing; the second solute atom is a centre too.
  topt.naext = 3;
  topt.maext(2) = 1;
  topt.maext(3) = 2;
  const Aggregate agg = select_aggregate(fopt, topt, st, top, im, x);
  EXPECT_EQ(agg.msolut, (std::vector<int32_t>{1, 2}));
  EXPECT_NEAR(agg.charqq, 0.0, 1e-15);
  const auto want = brute_force({1, 2});
  EXPECT_EQ(selected(agg), want);
  EXPECT_GT(want.size(), 6u);  // the random waters bring several molecules
  // The hand-placed cases by themselves.
  const std::set<int32_t> atoms = [&] {
    std::set<int32_t> s;
    for (const auto& e : agg.msolv) s.insert(e.atom);
    return s;
  }();
  EXPECT_TRUE(atoms.count(3) && atoms.count(4) && atoms.count(5));  // the water at exactly rexagr, whole
  EXPECT_FALSE(atoms.count(6));                                     // only its hydrogen was close
  EXPECT_FALSE(atoms.count(9));

  // The centres by type: every solute atom of type 6.
  topt.cexty = true;
  topt.naext = 1;
  topt.maext(1) = 6;
  EXPECT_EQ(selected(select_aggregate(fopt, topt, st, top, im, x)), brute_force({2}));
}

// A periodic box: waters seen through every image, and the solute molecule's own image
// selected across the box face while its central copy never is.
TEST_F(AggregateTest, PeriodicSelectionIsTheBruteForceOne) {
  molecule({{"SOL ", 6, 5, 0.0, 0.5, 5.0, 5.0}, {"SOL ", 6, 5, 0.0, 9.0, 5.0, 5.0}});
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  for (int k = 0; k < 90; ++k) water("WAT ", u(gen), u(gen), u(gen));
  build();
  periodic(10.0);
  topt.rexagr = 6.0;
  const Aggregate agg = select_aggregate(fopt, topt, st, top, im, x);
  const auto want = brute_force({1});
  EXPECT_EQ(selected(agg), want);
  EXPECT_GT(want.size(), 250u);  // more than a fixed list of 500 entries would hold
  // The image of solute atom 2 at x = -1 lies 1.5 Å from the centre.
  EXPECT_NE(std::find(want.begin(), want.end(), std::make_tuple(2, -10.0, 0.0, 0.0)), want.end());
  for (const auto& e : want) EXPECT_FALSE(std::get<0>(e) <= 2 && std::get<1>(e) == 0.0 && std::get<2>(e) == 0.0 &&
                                          std::get<3>(e) == 0.0);
}

// The frames of one call: .agr header, comment, solute then solvent lines; .pot frame
// mark and one line per .agr atom line, in the same order; the environment potential
// and field equal the direct sums over the particles outside the aggregate.
TEST_F(AggregateTest, FramesAndEnvironmentPotential) {
  molecule({{"SOL ", 6, 5, 0.5, 0.0, 0.0, 0.0}, {"SOL ", 8, 7, -0.5, 1.2, 0.1, 0.0}});
  water("WAT ", 2.9, 0.4, 0.3);
  water("WAT ", -2.7, 1.0, -0.5);
  water("WAT ", 7.0, 1.0, 0.0);  // outside: a source of the environment
  water("WAT ", 0.0, 8.0, 1.0);
  build();
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  for (auto& p : pm) p = u(gen);
  // The total potential and field at every particle: the direct sums over all others.
  const int32_t n = st.natc;
  auto terms = [&](int32_t i, int32_t k, double& v, double e[3]) {
    double r[3], pr = 0.0, r2 = 0.0;
    for (int c = 0; c < 3; ++c) r[c] = x(3 * i - 2 + c) - x(3 * k - 2 + c), r2 += r[c] * r[c];
    for (int c = 0; c < 3; ++c) pr += pm(3 * k - 2 + c) * r[c];
    const double rn = std::sqrt(r2);
    v += st.qq(k) / rn + pr / (r2 * rn);
    for (int c = 0; c < 3; ++c)
      e[c] += (st.qq(k) / (r2 * rn) + 3.0 * pr / (r2 * r2 * rn)) * r[c] - pm(3 * k - 2 + c) / (r2 * rn);
  };
  vpot.allocate(Range(n));
  eelec.allocate(Range(3 * n));
  for (int32_t i = 1; i <= n; ++i) {
    double e[3] = {0, 0, 0};
    for (int32_t k = 1; k <= n; ++k)
      if (k != i) terms(i, k, vpot(i), e);
    for (int c = 0; c < 3; ++c) eelec(3 * i - 2 + c) = e[c];
  }
  topt.capot = true;
  topt.caele = true;
  std::vector<std::string> agr, pot;
  run_extract(agr, pot);
  const Aggregate agg = select_aggregate(fopt, topt, st, top, im, x);
  ASSERT_EQ(agg.msolv.size(), 6u);
  ASSERT_EQ(agr.size(), 2u + 8u);
  EXPECT_EQ(agr[0], "    8     2");
  // Neutral solute: its squared dipole (e² Å²).
  double d[3] = {0, 0, 0};
  for (int32_t i = 1; i <= 2; ++i)
    for (int c = 0; c < 3; ++c) d[c] += st.qq(i) * x(3 * i - 2 + c) + pm(3 * i - 2 + c);
  EXPECT_EQ(agr[1].substr(0, 10), "scf done: ");
  ASSERT_EQ(numbers_from(agr[1], 10).size(), 1u);
  EXPECT_NEAR(numbers_from(agr[1], 10)[0], d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 5e-4 + 1e-12);  // f10.3
  EXPECT_EQ(agr[2], "  C       0.0000      0.0000      0.0000");
  EXPECT_EQ(agr[3].substr(0, 3), "  O");
  ASSERT_EQ(pot.size(), 1u + 8u);
  EXPECT_EQ(pot[0], " frame ");
  std::vector<int32_t> order = agg.msolut;
  for (const auto& s : agg.msolv) order.push_back(s.atom);
  std::set<int32_t> inside(order.begin(), order.end());
  for (size_t l = 0; l < order.size(); ++l) {
    SCOPED_TRACE(l);
    const int32_t i = order[l];
    EXPECT_EQ(pot[l + 1].substr(0, 3), agr[l + 2].substr(0, 3));  // same atom, same line
    double v = 0.0, e[3] = {0, 0, 0};
    for (int32_t k = 1; k <= n; ++k)
      if (!inside.count(k)) terms(i, k, v, e);
    const auto got = numbers_from(pot[l + 1], 3);
    ASSERT_EQ(got.size(), 4u);
    // f11.7: half a unit of the seventh decimal, above the round-off of the sums.
    EXPECT_NEAR(got[0], v, 5e-8 + 1e-12);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(c) + 1], e[c], 5e-8 + 1e-12);
  }
  // A conversion factor scales the potentials only.
  topt.conversion_pot = 2.0;
  std::vector<std::string> pot2;
  run_extract(agr, pot2);
  for (size_t l = 1; l < pot.size(); ++l) {
    const auto a = numbers_from(pot[l], 3), b = numbers_from(pot2[l], 3);
    EXPECT_NEAR(b[0], 2.0 * a[0], 2e-7);  // two roundings of f11.7
    for (int c = 1; c < 4; ++c) EXPECT_EQ(b[size_t(c)], a[size_t(c)]);
  }
  // Without the field: the symbol and one number.
  topt.caele = false;
  run_extract(agr, pot2);
  EXPECT_EQ(numbers_from(pot2[1], 3).size(), 1u);
  EXPECT_EQ(pot2[1].size(), 1u + 2u + 1u + 11u);
}

// A one-atom aggregate writes its total potential as it is; a charged solute writes
// its charge; the point-charge block lists the solvent with its model's charges.
TEST_F(AggregateTest, ChargedSoluteAndPointCharges) {
  molecule({{"SOL ", 11, 30, 1.0, 0.0, 0.0, 0.0}});
  water("WAT ", 2.5, 0.0, 0.0);  // the charges of the polarizable model, not TIP3P's
  water("WAT ", 9.0, 0.0, 0.0);
  build();
  topt.canexq = true;
  std::vector<std::string> agr, pot;
  run_extract(agr, pot);
  ASSERT_EQ(agr.size(), 2u + 4u + 1u + 3u);
  EXPECT_EQ(agr[0], "    4     1");
  EXPECT_EQ(agr[1], "scf done:        1.000");
  EXPECT_EQ(agr[2], " Na       0.0000      0.0000      0.0000");
  EXPECT_EQ(agr[6].find_first_not_of(' '), std::string::npos);  // a line of blanks
  EXPECT_EQ(agr[7], "  O       2.5000      0.0000      0.0000     -0.6580");
  EXPECT_EQ(agr[8], "  H       3.2570      0.5860      0.0000      0.3290");
  EXPECT_TRUE(pot.empty());
  // One atom, no solvent: the .pot line is vpot itself, the field as it stands.
  topt.canexq = false;
  topt.capot = true;
  topt.caele = true;
  topt.rexagr = 1.0;
  vpot.allocate(Range(st.natc));
  eelec.allocate(Range(3 * st.natc));
  vpot(1) = -0.1234567;
  eelec(1) = 0.5, eelec(2) = -0.25, eelec(3) = 0.125;
  run_extract(agr, pot);
  ASSERT_EQ(pot.size(), 2u);
  EXPECT_EQ(pot[1], " Na  -0.1234567   0.5000000  -0.2500000   0.1250000");
}

TEST_F(AggregateTest, EmptySoluteGivesAnEmptyFrame) {
  water("WAT ", 0.0, 0.0, 0.0);
  build();
  std::vector<std::string> agr, pot;
  run_extract(agr, pot);
  EXPECT_EQ(agr, (std::vector<std::string>{"    0     0", "scf done:        0.000"}));
}

// Analysed coordinates of the restraint table (distance, angle, torsions of both
// senses, planar cases, a droplet entry) in the comment line, which continues on a
// second line past eight values; the first two fill the population map, their bounds
// counted in.
TEST_F(AggregateTest, AnalysedCoordinatesAndPopulationMap) {
  molecule({{"SOL ", 6, 5, 0.0, 0.0, 0.0, 0.0},
            {"SOL ", 6, 5, 0.0, 1.5, 0.0, 0.0},
            {"SOL ", 6, 5, 0.0, 1.5, 1.5, 0.0},
            {"SOL ", 6, 5, 0.0, 0.0, 1.5, 0.0},
            {"SOL ", 6, 5, 0.0, 1.5, 1.5, 0.1},
            {"SOL ", 6, 5, 0.0, 1.5, 1.5, -0.1},
            {"SOL ", 6, 5, 0.0, 1.5, -1.5, 0.0}});
  build();
  struct Case {
    int32_t kind, a, b, c, d;
    double want;  // Å or degrees
  } const cases[] = {
      {2, 1, 2, 0, 0, 1.5},
      {3, 1, 2, 3, 0, 90.0},
      {4, 4, 1, 2, 3, 0.0},                                        // cis
      {4, 4, 1, 2, 7, 180.0},                                      // trans
      {4, 4, 1, 2, 5, std::atan2(0.1, 1.5) * 180 / M_PI},          // a small twist
      {4, 4, 1, 2, 6, 360.0 - std::atan2(0.1, 1.5) * 180 / M_PI},  // the other sense
      {1, 1, 0, 0, 0, 0.0},                                        // droplet centre: not analysed
  };
  copt.mctorr = 3;
  copt.mctora = 3 + int32_t(std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const int32_t e = copt.mctorr + 1 + int32_t(k);
    const Case& c = cases[k];
    rt.nctor(0, e) = c.kind, rt.nctor(1, e) = c.a, rt.nctor(2, e) = c.b, rt.nctor(3, e) = c.c, rt.nctor(4, e) = c.d;
  }
  const std::vector<double> v = analysed_coordinates(copt, rt, x);
  ASSERT_EQ(v.size(), std::size(cases));
  for (size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], cases[k].want, 1e-9) << k;  // exact geometry

  // Seven values, the puckering pair and the squared dipole: eight on the first line,
  // two on the second. The ring is atoms 1, 2, 5, 3, 4 (a square with one corner
  // doubled and lifted 0.1 Å); its phase and amplitude are those of the puckering
  // analysis on the same five positions.
  topt.canpop = true;
  const int32_t ring[5] = {1, 2, 5, 3, 4};
  double c5[5][3];
  for (int k = 0; k < 5; ++k) {
    topt.ic5(k + 1) = ring[k];
    for (int c = 0; c < 3; ++c) c5[k][c] = x(3 * ring[k] - 2 + c);
  }
  RingFrame frame;
  double phase = 0.0, amplitude = 0.0;
  pople(frame, c5, phase, amplitude);
  ASSERT_GT(amplitude, 0.001);
  std::vector<std::string> agr, pot;
  run_extract(agr, pot);
  ASSERT_GE(agr.size(), 3u);
  const std::vector<double> first = numbers_from(agr[1], 10);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_NEAR(first[7], phase, 5e-4);  // printed with three decimals
  char line[64];
  std::snprintf(line, sizeof line, "%12.3f%12.3f", amplitude, 0.0);
  EXPECT_EQ(agr[2], line);  // the amplitude and the squared dipole
  EXPECT_EQ(agr.size(), 3u + 7u);

  // Map of the distance over [1, 2] and the angle over [89.5, 90.5], ten bins per unit
  // on both axes.
  topt.canpop = false;
  ndim = 10;
  dprec = 10.0;
  nd2.allocate(Range(0, 10), Range(0, 10));
  const int32_t k1 = copt.mctorr + 1, k2 = copt.mctorr + 2;
  rt.ocmeg(2, k1) = 1.0, rt.ocmeg(3, k1) = 2.0, rt.ocmeg(2, k2) = 89.5, rt.ocmeg(3, k2) = 90.5;
  auto total = [&] {
    int n = 0;
    for (int c : nd2) n += c;
    return n;
  };
  run_extract(agr, pot);
  EXPECT_EQ(nd2(5, 5), 1);  // (1.5 - 1) * 10 and (90 - 89.5) * 10
  EXPECT_EQ(total(), 1);
  // The upper bound counted in (the distance is 1.5 exactly); a value past a bound
  // leaves the map.
  rt.ocmeg(3, k1) = 1.5;
  run_extract(agr, pot);
  EXPECT_EQ(nd2(5, 5), 2);
  rt.ocmeg(3, k2) = 89.9;
  run_extract(agr, pot);
  EXPECT_EQ(total(), 2);
}

}  // namespace
}  // namespace quendar
