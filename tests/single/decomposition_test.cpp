// Energy decompositions on structures set up by the program with the test force
// field: the N-body decomposition of sub-elements (a pairwise force field leaves no
// three-body term; with polarization, masking a molecule gives the energy of the
// structure without it) and the residue-pair energies of an N-methylacetamide dimer
// against direct pair sums written here, with their .pin file.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "support/energy.hpp"
#include "driver/fixture.hpp"
#include "driver/quendar_main.hpp"
#include "single/ncorps.hpp"
#include "single/pair_energy.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace {

const fs::path kData = fs::path(QUENDAR_TEST_DATA) / "single" / "decomposition";

class Decomposition : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    fs::current_path(tmp);
  }

  // Runs the program (work code ene: the start energy only) on one fixture
  // structure; the record is then set up for it. Returns its energy, evaluated
  // again on the record.
  double load(const std::string& name) {
    fs::create_directories(tmp / "w");
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(kData / (name + ext), tmp / "w" / (name + ext), fs::copy_options::overwrite_existing);
    // Waters of the "hovik" model keep the charges and polarizabilities of the
    // structure file: polarizable oxygens.
    std::string donnee =
        parameter_file((fs::path(QUENDAR_TEST_DATA) / "ff").string(), {name}, DipoleSolver{200, 10}, "ene");
    donnee.replace(donnee.find(" water : tip3p"), 14, " water : hovik");
    write_file(tmp / "donnee", donnee);
    std::string a0 = "quendar", a1 = "donnee";
    char* argv[] = {a0.data(), a1.data()};
    EXPECT_EQ(quendar_run(st, 2, argv), 0) << read_file(tmp / "w" / (name + ".out"));
    io::set_listing(&out);
    double e = 0.0;
    e = fresh_energy(st, st.g_x, st.gr);
    return e;
  }
  void elements(const std::vector<std::string>& names) {
    st.ngroup = static_cast<int32_t>(names.size());
    for (int32_t k = 1; k <= st.ngroup; ++k) {
      std::string s = names[static_cast<size_t>(k - 1)];
      s.resize(4, ' ');
      st.nelem(k) = 1;
      st.elemen(1, k) = s;
    }
  }
  NcorpsResult decompose() {
    double e = 0.0;
    out.str("");
    return ncorps(st, st.g_x, st.gr, e, 6);
  }
};

// The program run on the water trimer with the work code nco and one sub-element
// per water: the same decomposition table with one thread and with three.
TEST_F(Decomposition, WorkTypeNcoListingDoesNotDependOnThreads) {
  fs::create_directories(tmp / "w");
  for (const char* ext : {".sle", ".xyz"})
    fs::copy_file(kData / (std::string("water3") + ext), tmp / "w" / (std::string("water3") + ext));
  std::string donnee =
      parameter_file((fs::path(QUENDAR_TEST_DATA) / "ff").string(), {"water3"}, DipoleSolver{200, 10}, "nco");
  donnee.replace(donnee.find(" water : tip3p"), 14, " water : hovik");
  const std::string section = "-------------------------------------\n|   Liste des sous-elements a considerer   |\n"
                              "-------------------------------------\n\nW1\nW2   W3\n\n";
  donnee.insert(donnee.find("-----------------------\n|   Options energie"), section);
  write_file(tmp / "donnee", donnee);
  std::vector<std::string> tables;
  for (int threads : {1, 3}) {
    const std::string cmd = "cd '" + tmp.string() + "' && OMP_WAIT_POLICY=passive OMP_DYNAMIC=false OMP_NUM_THREADS=" +
                            std::to_string(threads) + " '" QUENDAR_EXE "' donnee > exe.out 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0);
    const std::string s = read_file(tmp / "w" / "water3.out");
    const size_t b = s.find("Energie a N-corps"), e = s.find("E(interaction)");
    ASSERT_NE(b, std::string::npos) << s;
    ASSERT_NE(e, std::string::npos) << s;
    // A value that rounds to zero may carry the sign of its round-off, which the
    // thread count changes: "-0.00" and "0.00" are the same printed value.
    std::string t = s.substr(b, s.find('\n', e) - b);
    for (size_t q; (q = t.find("-0.00 ")) != std::string::npos || (q = t.find("-0.00\n")) != std::string::npos;)
      t[q] = ' ';
    tables.push_back(t);
  }
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_NE(tables[0].find("   Element  2 : W2  +W3  "), std::string::npos) << tables[0];
  EXPECT_NE(tables[0].find("\n        1 -  2  "), std::string::npos) << tables[0];
  EXPECT_EQ(tables[0].find(" not available in this build"), std::string::npos);
}

std::string f12(double v, int decimals = 2) {
  char b[64];
  std::snprintf(b, sizeof b, "%12.*f", decimals, v);
  return b;
}

TEST_F(Decomposition, PairwiseForceFieldHasNoThreeBodyTerm) {
  const double whole = load("methane3");
  elements({"ME1", "ME2", "ME3"});
  const NcorpsResult r = decompose();
  ASSERT_TRUE(r.found);
  ASSERT_EQ(r.pairs.size(), 3u);
  // Fixed charges, repulsion and dispersion are sums over pairs: what the pairs
  // leave of the interaction is rounding of energies of order 1 kcal/mol.
  EXPECT_NEAR(r.encorps, 0.0, 1e-9);
  EXPECT_GT(std::fabs(r.einter), 0.01);  // the molecules do interact
  double sum = r.emono;
  for (const auto& q : r.pairs) sum += q.delta.e;
  EXPECT_NEAR(sum, r.etot, 1e-9);
  // Every particle belongs to a sub-element: E(all) is the energy of the structure.
  EXPECT_NEAR(r.etot, whole, 1e-9 * std::fabs(whole) + 1e-12);
  // The printed table: the values of the result in their columns.
  const std::string s = out.str();
  const std::string d80(80, '-');
  EXPECT_NE(s.find("\n" + d80 + "\n" + std::string(30, ' ') + "Energie a N-corps\n" + d80 + "\n\n"), std::string::npos)
      << s;
  EXPECT_NE(s.find("   Element  2 : ME2 " + std::string(116, ' ') + "\n"), std::string::npos) << s;
  for (int k = 1; k <= 3; ++k) {
    const NcorpsParts& e = r.one[static_cast<size_t>(k)];
    std::string row = std::string(10, ' ') + (k < 10 ? " " : "") + std::to_string(k) + "    ";
    for (double v : {e.e, e.rep, e.qq, e.pol, e.lh, e.disp, e.tcm, e.coup, e.sol, e.inte, r.dipole[static_cast<size_t>(k)]})
      row += f12(v);
    EXPECT_NE(s.find(row + "\n"), std::string::npos) << row << "\n" << s;
  }
  EXPECT_NE(s.find("        1 -  3  " + f12(r.pairs[1].delta.e) + f12(r.pairs[1].delta.rep)), std::string::npos) << s;
  EXPECT_NE(s.find("         E(interaction) :     " + f12(r.einter) + "    " + f12(r.seij) + "    " + f12(r.encorps) + "\n"),
            std::string::npos)
      << s;
  // A neutral methane at the origin of nothing: its charges and (zero) induced
  // dipoles give a small dipole of the distorted-free tetrahedron, 0 to rounding.
  EXPECT_NEAR(r.dipole[1], 0.0, 1e-6);
}

TEST_F(Decomposition, MaskingAMoleculeIsRemovingIt) {
  // Energies of the waters one and two at a time, each its own structure.
  const double e1 = load("water1");
  const double e2 = load("water2");
  const double e12 = load("water12");
  const double whole = load("water3");
  elements({"W1", "W2", "W3"});
  const NcorpsResult r = decompose();
  ASSERT_EQ(r.pairs.size(), 3u);
  // The dipoles are solved to 10^-10 D per site; energies of order 10 kcal/mol
  // then agree to far better than 1e-6 kcal/mol.
  constexpr double tol = 1e-6;
  EXPECT_NEAR(r.etot, whole, tol);
  EXPECT_NEAR(r.one[1].e, e1, tol);
  EXPECT_NEAR(r.one[2].e, e2, tol);
  EXPECT_NEAR(r.pairs[0].delta.e, e12 - e1 - e2, tol);
  EXPECT_EQ(r.pairs[0].i, 1);
  EXPECT_EQ(r.pairs[0].j, 2);
  // Polarization is not pairwise: a three-body remainder, and still the parts add
  // up to the total.
  EXPECT_GT(std::fabs(r.encorps), 0.01);
  double sum = r.emono + r.encorps;
  for (const auto& q : r.pairs) sum += q.delta.e;
  EXPECT_NEAR(sum, r.etot, 1e-9);
}

TEST_F(Decomposition, SharedRecordKeepsItsChargesAndTakesTheDipolesOfTheWhole) {
  load("water3");
  elements({"W1", "W3"});  // water 2 is outside every sub-element
  const Partage before = st;
  const NcorpsResult r = decompose();
  ASSERT_EQ(r.pairs.size(), 1u);
  for (int32_t i = 1; i <= st.nato; ++i) {
    EXPECT_EQ(st.qq(i), before.qq(i));
    EXPECT_EQ(st.qe(i), before.qe(i));
    EXPECT_EQ(st.agroup(i), before.agroup(i));
    EXPECT_EQ(st.ecor(i), 1.0);
  }
  EXPECT_EQ(st.eself0, before.eself0);
  EXPECT_EQ(st.qtot, before.qtot);
  // The dipoles left are those of waters 1 and 3 together: water 2 has none.
  for (int c = 4; c <= 6; ++c) EXPECT_EQ(st.p1(c), 0.0);
  EXPECT_NE(st.p1(1), before.p1(1));
  // Two sub-elements: the pair is the evaluation of all together.
  EXPECT_NEAR(r.encorps, 0.0, 1e-9);

  // An evaluation that stops the run leaves the charges as they were.
  Array<double> x = st.g_x;
  x(1) = std::numeric_limits<double>::quiet_NaN();
  double e = 0.0;
  EXPECT_THROW(ncorps(st, x, st.gr, e, 6), run_stopped);
  for (int32_t i = 1; i <= st.nato; ++i) {
    EXPECT_EQ(st.qq(i), before.qq(i));
    EXPECT_EQ(st.agroup(i), before.agroup(i));
    EXPECT_EQ(st.ecor(i), 1.0);
  }
}

TEST_F(Decomposition, MissingSubElementsKeepTheirNumbers) {
  load("methane3");
  struct Case {
    std::vector<std::string> names;
    std::vector<std::pair<int, int>> pairs;
    std::string missing;
  };
  const Case cases[] = {
      {{"ME1", "XXX", "ME3"}, {{1, 3}}, "\n Element non trouve :  2\n\n"},
      {{"XXX", "ME2", "ME3"}, {{2, 3}}, "\n Element non trouve :  1\n\n"},
      {{"ME1", "ME2", "XXX", "ME3"}, {{1, 2}, {1, 4}, {2, 4}}, "\n Element non trouve :  3\n\n"},
  };
  for (const Case& c : cases) {
    elements(c.names);
    const NcorpsResult r = decompose();
    ASSERT_EQ(r.pairs.size(), c.pairs.size());
    for (size_t k = 0; k < c.pairs.size(); ++k) {
      EXPECT_EQ(r.pairs[k].i, c.pairs[k].first);
      EXPECT_EQ(r.pairs[k].j, c.pairs[k].second);
    }
    EXPECT_EQ(r.ngroup_loc, static_cast<int32_t>(c.names.size()) - 1);
    EXPECT_NE(out.str().find(c.missing), std::string::npos) << out.str();
  }
  // No sub-element found: one line, the energy untouched.
  elements({"XXX"});
  double e = 123.0;
  out.str("");
  const NcorpsResult r = ncorps(st, st.g_x, st.gr, e, 6);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(e, 123.0);
  EXPECT_EQ(out.str(), "\n Decomposition de l energie : Aucun element trouve \n\n");
}

// The callers' modes: the trajectory replay adds each frame to the running sums and
// prints one title line; the alchemical energy routine prints nothing and may take
// the energy of one sub-element, or of all together, without the pairs.
TEST_F(Decomposition, TrajectoryAndAlchemicalModes) {
  load("methane3");
  elements({"ME1", "ME2", "ME3"});
  const NcorpsResult full = decompose();

  const WorkType work = st.work;
  st.work = WorkType::tra;
  st.reset<NcorpsSums>();
  for (int frame = 0; frame < 2; ++frame) decompose();
  EXPECT_EQ(out.str().rfind("\n Decomposition de l energie d interaction \n\n", 0), 0u) << out.str();
  EXPECT_EQ(out.str().find("Energie a N-corps"), std::string::npos);
  // Two identical frames: twice each value, twice each square (to rounding).
  EXPECT_NEAR(st.eim(2), 2.0 * full.one[2].e, 1e-9);
  EXPECT_NEAR(st.eim2(2), 2.0 * full.one[2].e * full.one[2].e, 1e-9);
  EXPECT_NEAR(st.eijqm(1, 3), 2.0 * full.pairs[1].delta.qq, 1e-9);
  EXPECT_EQ(st.eijqm(3, 1), 0.0);  // only i < j is written
  EXPECT_NEAR(st.eintm, 2.0 * full.einter, 1e-9);
  EXPECT_NEAR(st.encom2, 2.0 * full.encorps * full.encorps, 1e-12);
  st.work = work;

  struct Case {
    int32_t only;   // nsegname_alchemy
    double etot;    // energy returned
  };
  for (const Case c : {Case{2, full.one[2].e}, Case{4, full.etot}}) {
    st.calch = true;
    st.nsegname_alchemy = c.only;
    const NcorpsResult r = decompose();
    EXPECT_TRUE(out.str().empty()) << out.str();
    EXPECT_TRUE(r.pairs.empty());
    EXPECT_NEAR(r.etot, full.etot, 1e-9);
    double e = 0.0;
    ncorps(st, st.g_x, st.gr, e, 6);
    EXPECT_NEAR(e, c.etot, 1e-9) << "sub-element " << c.only;
    EXPECT_EQ(r.present[3], c.only == 4);  // the loop ends at the sub-element asked for
  }
  st.calch = false;
}

// Direct sums over the atoms of two residues: charge-charge, dispersion, the
// Born-Mayer repulsion with the quintic switch S(t) = 1 - 10t³ + 15t⁴ - 6t⁵ of the
// repulsion term over [rmin3, rmin3 + 1/dlims] (every pair of this compact dimer
// closer than that lies in the first shell of the pair lists), and the polarization energy of the induced dipoles in the fields
// of the other residue's charges and dipoles, damped as the lists damp them.
std::array<double, 4> direct(const Partage& p, const std::vector<int32_t>& ra, const std::vector<int32_t>& rb) {
  using V = std::array<double, 3>;
  auto pos = [&](int32_t k) { return V{p.g_x(3 * k - 2), p.g_x(3 * k - 1), p.g_x(3 * k)}; };
  auto dip = [&](int32_t k) { return V{p.p1(3 * k - 2), p.p1(3 * k - 1), p.p1(3 * k)}; };
  double eqq = 0, edis = 0, erep = 0, epol = 0;
  std::vector<int32_t> all = ra;
  all.insert(all.end(), rb.begin(), rb.end());
  for (int32_t s : all) {
    const bool in_a = s == ra.front() || std::find(ra.begin(), ra.end(), s) != ra.end();
    const auto& other = in_a ? rb : ra;
    V E{0, 0, 0}, F{0, 0, 0};
    for (int32_t o : other) {
      V d;
      for (int c = 0; c < 3; ++c) d[static_cast<size_t>(c)] = pos(s)[static_cast<size_t>(c)] - pos(o)[static_cast<size_t>(c)];
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], r = std::sqrt(r2), r3 = r2 * r;
      const int64_t ij = 200 * p.ntype(s) + p.ntype(o);
      const double a = p.adamp(ij), u = a * r3, g = std::exp(-u) / r3;
      const V po = dip(o);
      const double pd = po[0] * d[0] + po[1] * d[1] + po[2] * d[2];
      for (size_t c = 0; c < 3; ++c) {
        E[c] += p.qe(o) * d[c] / r3 * (1.0 - std::exp(-u));
        F[c] += (3.0 * pd * d[c] / r2 - po[c]) / r3 + g * (po[c] - 3.0 * (1.0 + u) * pd * d[c] / r2);
      }
      if (in_a) {
        eqq += p.qq(s) * p.qq(o) / r;
        edis += p.ceps(ij) / (r3 * r3);
        const double t = std::clamp((r - p.rmin3) * p.dlims, 0.0, 1.0);
        erep += p.rvw(ij) * std::exp(-p.coxp(ij) * r) * (1.0 - t * t * t * (10.0 - 15.0 * t + 6.0 * t * t));
      }
    }
    const V ps = dip(s);
    double ef = 0, e_p = 0, f_p = 0;
    for (size_t c = 0; c < 3; ++c) {
      ef += (E[c] + F[c]) * ps[c];
      e_p += E[c] * ps[c];
      f_p += F[c] * ps[c];
    }
    epol += 0.5 * (p.agroup(s) * ef - 2.0 * e_p - f_p);
  }
  return {erep, constants::coulomb * eqq, constants::coulomb * epol, edis};
}

TEST_F(Decomposition, ResiduePairsAreDirectPairSums) {
  load("nma_pair");
  elements({"PA", "PB"});
  st.cana_pair = true;
  st.cfirst_pair = true;
  // The intermolecular interaction by the N-body decomposition, for the totals.
  const NcorpsResult nb = decompose();
  ASSERT_EQ(nb.pairs.size(), 1u);
  fresh_energy(st, st.g_x, st.gr);
  pair(st, false, st.g_x, st.p1, st.gr);
  ASSERT_TRUE(st.cana_pair);
  ASSERT_EQ(st.nsize_res_a, 2);
  ASSERT_EQ(st.nsize_res_b, 2);
  // Residues in the order of their first atom: 1, 2 of A, then 7, -3 of B.
  const std::vector<std::vector<int32_t>> res_a = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  const std::vector<std::vector<int32_t>> res_b = {{13, 14, 15, 16, 17, 18}, {19, 20, 21, 22, 23, 24}};
  std::array<double, 6> sums{};
  for (int32_t i = 1; i <= 2; ++i)
    for (int32_t j = 1; j <= 2; ++j) {
      // The residues by atom number, from the structure: internal numbers put the
      // polarizable atoms first, so the test finds them by residue number.
      std::vector<int32_t> a, b;
      const int32_t want_a = i == 1 ? 1 : 2, want_b = j == 1 ? 7 : -3;
      for (int32_t n = 1; n <= st.nato; ++n) {
        if (st.segn(n) == "PA  " && st.resid(n) == want_a) a.push_back(n);
        if (st.segn(n) == "PB  " && st.resid(n) == want_b) b.push_back(n);
      }
      ASSERT_EQ(a.size(), 6u);
      ASSERT_EQ(b.size(), 6u);
      const auto d = direct(st, a, b);
      const int64_t c = i + 2 * (j - 1);
      // Sums of a dozen terms of order 1-100 kcal/mol in another order: 1e-9
      // relative.
      for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(st.ene_pair(r + 2, c), d[static_cast<size_t>(r)], 1e-9 * (1.0 + std::fabs(d[static_cast<size_t>(r)])))
            << "pair " << i << " " << j << " row " << r + 2;
      for (int r = 1; r <= 6; ++r) sums[static_cast<size_t>(r - 1)] += st.ene_pair(r, c);
      (void)res_a;
      (void)res_b;
    }
  // Over all residue pairs: the intermolecular charge, repulsion and dispersion
  // energies of the full evaluations (switching functions end well beyond this
  // dimer), to rounding.
  const NcorpsParts& d12 = nb.pairs[0].delta;
  EXPECT_NEAR(sums[2], d12.qq, 1e-8);
  EXPECT_NEAR(sums[1], d12.rep, 1e-8);
  EXPECT_NEAR(sums[4], d12.disp, 1e-8);

  // A second identical frame, then the report: averages equal the frame values.
  const Array<double, 2> one = st.ene_pair;
  pair(st, false, st.g_x, st.p1, st.gr);
  EXPECT_EQ(st.nstep, 2);
  write_file(tmp / "w" / "nma_pair.pin", "left by an earlier run\nand longer than the new file ...........................................................\n"
                                         "x\nx\nx\nx\n");
  out.str("");
  pair(st, true, st.g_x, st.p1, st.gr);
  const std::string pin = read_file(tmp / "w" / "nma_pair.pin");
  std::string want;
  const int ij[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  for (const auto& q : ij) {
    const int64_t c = q[0] + 2 * (q[1] - 1);
    char b[16];
    std::snprintf(b, sizeof b, "%4d %4d ", q[0], q[1]);
    std::string line = b;
    for (int r = 1; r <= 6; ++r) line += " " + f12(one(r, c), 3);
    ASSERT_EQ(line.size(), 88u);
    want += line + "\n";
    EXPECT_NEAR(st.ene_pair(1, c), one(1, c), 1e-12 * (1.0 + std::fabs(one(1, c))));
  }
  EXPECT_EQ(pin, want);
  std::string totals = "\n sum of the pair decomposition energy a vs b, in kcal mol-1 \n\n";
  const char* labels[6] = {" Etot : ", " Erep : ", " Eqq  : ", " Epol : ", " Edis : ", " Elh  : "};
  for (int r = 0; r < 6; ++r) {
    double s = 0.0;
    for (int64_t c = 1; c <= 4; ++c) s += st.ene_pair(r + 1, c);
    totals += "    " + std::string(labels[r]) + "  " + f12(s, 3) + "\n";
  }
  totals += "\n" + std::string(80, '-') + "\n";
  EXPECT_EQ(out.str(), totals);
}

// The hydrogen-bond part of a residue pair is the difference of the masked
// many-body terms: for a water dimer, one residue each, it is the hydrogen-bond
// interaction of the N-body decomposition of the same two molecules.
TEST_F(Decomposition, ResiduePairHydrogenBondOfAWaterDimer) {
  load("water12");
  elements({"W1", "W2"});
  const NcorpsResult nb = decompose();
  ASSERT_EQ(nb.pairs.size(), 1u);
  fresh_energy(st, st.g_x, st.gr);
  st.cana_pair = st.cfirst_pair = true;
  pair(st, false, st.g_x, st.p1, st.gr);
  ASSERT_EQ(st.ene_pair.size(), 6);
  EXPECT_GT(std::fabs(st.ene_pair(6, 1)), 0.1);  // the water hydrogen-bond term couples them
  // Same terms, same masks, summed in the same order: to rounding.
  EXPECT_NEAR(st.ene_pair(6, 1), nb.pairs[0].delta.lh, 1e-9);
  EXPECT_NEAR(st.ene_pair(3, 1), nb.pairs[0].delta.qq, 1e-9);
  EXPECT_NEAR(st.ene_pair(2, 1), nb.pairs[0].delta.rep, 1e-9);
}

TEST_F(Decomposition, ResiduePairElementsMustBeDisjointAndPresent) {
  load("nma_pair");
  st.cana_pair = true;
  // B has no atom: the analysis switches itself off, the run goes on.
  elements({"PA", "QQ"});
  st.cfirst_pair = true;
  out.str("");
  pair(st, false, st.g_x, st.p1, st.gr);
  EXPECT_FALSE(st.cana_pair);
  EXPECT_EQ(out.str(), "\n pair energy analysis : no residu found for element B , option disabled \n\n");
  // An atom in both elements would meet itself at r = 0: refused, naming it.
  st.cana_pair = true;
  st.cfirst_pair = true;
  st.ngroup = 2;
  st.nelem(2) = 2;
  st.elemen(1, 2) = "PB  ";
  st.elemen(2, 2) = "PA  ";
  out.str("");
  EXPECT_THROW(pair(st, false, st.g_x, st.p1, st.gr), run_stopped);
  // The first atom of A in the internal order (the polarizable ones first), named
  // by its place in the structure file.
  const int32_t first = st.npair_a.empty() ? 1 : st.npair_a.front();
  EXPECT_NE(out.str().find(" pair energy analysis : atom " + std::to_string(st.neq2(first)) + " (" + st.apdb(first) +
                           " of residue " + std::to_string(st.resid(first)) + ", segment PA  ) belongs to both elements, must stop"),
            std::string::npos)
      << out.str();
  // A segment named twice in one element counts its atoms once.
  st.cana_pair = true;
  st.cfirst_pair = true;
  st.elemen(2, 2) = "PB  ";
  pair(st, false, st.g_x, st.p1, st.gr);
  EXPECT_EQ(st.npair_b.size(), 12u);
}

}  // namespace
}  // namespace quendar::test
