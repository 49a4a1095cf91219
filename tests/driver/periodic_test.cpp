// Periodic single points through the quendar executable: the electrostatic energy of
// a neutral cell of point charges under Ewald and particle-mesh Ewald against its
// direct lattice sum, computed here over growing cubes of image cells; the fields
// and energy of polarizable ions with their induced dipoles against the same lattice
// sums, under both boundaries (the program's driver run in this process, so that its
// dipoles can be read); the mesh and plain sums of polarizable water; and the refusal
// of a box too small for any real-space cut-off.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/box_runs.hpp"
#include "driver/fixture.hpp"
#include "driver/quendar_main.hpp"
#include "state/constants.hpp"
#include "support/structure_files.hpp"

namespace quendar::test {
namespace {

const fs::path kData = fs::path(QUENDAR_TEST_DATA) / "periodic";

double number_after(const std::string& text, const std::string& label) {
  const size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

// The example parameter file with the structures of `names`, the real-space cut-off
// rlimg2 (Å), the long-range method asked for at the given accuracy, the dielectric
// constant of the boundary (1: vacuum; above 900: conducting) and the dipoles
// converged to 1e-10 D.
std::string donnee(bool pme, int precision, const std::vector<std::string>& names, double rlimg2 = 9.0,
                   const std::string& dielectric = "1.") {
  std::ifstream f(fs::path(QUENDAR_SOURCE_DIR) / "examples" / "donnee");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  auto set = [&](const std::string& label, const std::string& value) {
    const size_t p = s.find(label);
    if (p == std::string::npos) return;
    const size_t colon = s.find(':', p), eol = s.find('\n', p);
    s.replace(colon + 1, eol - colon - 1, " " + value);
  };
  set(" rlimg2                           :", std::to_string(rlimg2));
  set(" Convergence moyenne                   :", "10");
  set(" Iterations                            :", "400");
  set(" Precision                        :", std::to_string(precision));
  set(" PME                              :", pme ? "Yes" : "No");
  set(" Dielectric                       :", dielectric);
  set(" Splines                          :", "8");
  set(" Grid                             :", "0.4");
  const size_t ff = s.find("\nff\n"), work = s.find("\nwork\n");
  s.replace(work, 6, "\nw\n");
  s.replace(ff, 4, "\n" + (fs::path(QUENDAR_SOURCE_DIR) / "examples" / "ff").string() + "\n");
  const size_t head = s.find("|   Fichiers a analyser  |");
  s = s.substr(0, s.find("\n\n", head) + 2);
  for (const auto& n : names) s += n + "\n";
  return s + "\n";
}

class PeriodicExe : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    fs::create_directories(tmp / "w");
    for (const char* n : {"ions", "ions_small", "ions_pol", "water27"})
      for (const char* e : {".sle", ".xyz"})
        fs::copy_file(kData / (std::string(n) + e), tmp / "w" / (std::string(n) + e));
  }
  int run_exe(std::string& output) {
    const int status = run_quendar(tmp);
    output = read_file(tmp / "exe.out");
    return status;
  }
  std::string listing(const std::string& name) { return read_file(tmp / "w" / (name + ".out")); }
  // The same program in this process, so that the record it leaves can be read: the
  // status of `quendar donnee` run in the scratch directory.
  int run_here() {
    st = Partage{};
    const fs::path back = fs::current_path();
    fs::current_path(tmp);
    std::string a0 = "quendar", a1 = "donnee";
    char* argv[] = {a0.data(), a1.data()};
    const int status = quendar_run(st, 2, argv);
    fs::current_path(back);
    io::set_listing(&out);
    return status;
  }
};

struct Cell {
  double edge = 0.0;
  std::vector<double> x, q, alpha;  // positions (Å, three per site), charges (e; the same for the
                                    // energy and the field here), polarizabilities (Å³)
  std::vector<int> type;            // force-field type numbers
};

// The ions fixtures as the tests read them: the cube edge from the .sle header, the
// charges, polarizabilities and types from its atom lines and the positions from the
// .xyz file.
Cell read_cell(const std::string& name) {
  Cell c;
  std::stringstream sle;
  sle << std::ifstream(kData / (name + ".sle")).rdbuf();
  {
    std::string title, tag, dash, kind;
    std::getline(sle, title);
    sle >> tag >> dash >> kind >> c.edge;
  }
  const std::vector<std::vector<std::string>> atoms = sle_atoms(sle.str());
  for (const std::vector<std::string>& a : atoms) {
    // element, type name, type, mass, charge, field charge, polarizability
    c.type.push_back(std::stoi(a.at(2)));
    c.q.push_back(std::stod(a.at(4)));
    c.alpha.push_back(std::stod(a.at(6)));
  }
  c.x = xyz_positions(kData / (name + ".xyz"), atoms.size());
  return c;
}

// What the image cells of a cube shell add at the sites of the central cell: the
// field of the charges e0 and of the dipoles ed (e/Å², three per site) and the
// charges' energy uqq = (1/2) sum q_i q_j / r (e²/Å).
struct LatticeSums {
  std::vector<double> e0, ed;
  double uqq = 0.0;
  explicit LatticeSums(size_t n = 0) : e0(3 * n, 0.0), ed(3 * n, 0.0) {}
  void add(const LatticeSums& o) {
    for (size_t c = 0; c < e0.size(); ++c) e0[c] += o.e0[c], ed[c] += o.ed[c];
    uqq += o.uqq;
  }
};

// Sums over the central cell and its images n of max(|n_x|, |n_y|, |n_z|) <= k, for
// every k up to kmax (entry k), of the charges q and the point dipoles p (e Å, three
// per site, empty for none) at the cell's sites; the site's own term is left out in
// the central cell. Fields: q_j d / r³ and (3 d (d.p_j) / r² - p_j) / r³ with d the
// vector from the image of site j to site i. Each shell is summed on its own and the
// shells then added, so that one pass gives every cube.
std::vector<LatticeSums> cube_sums(const Cell& c, const std::vector<double>& p, int kmax) {
  const size_t n = c.q.size();
  std::vector<LatticeSums> shell(static_cast<size_t>(kmax) + 1, LatticeSums(n));
  for (int a = -kmax; a <= kmax; ++a)
    for (int b = -kmax; b <= kmax; ++b)
      for (int d = -kmax; d <= kmax; ++d) {
        LatticeSums& s = shell[static_cast<size_t>(std::max({std::abs(a), std::abs(b), std::abs(d)}))];
        const double sh[3] = {a * c.edge, b * c.edge, d * c.edge};
        const bool centre = a == 0 && b == 0 && d == 0;
        for (size_t i = 0; i < n; ++i)
          for (size_t j = 0; j < n; ++j) {
            if (centre && i == j) continue;
            double r[3];
            for (int q = 0; q < 3; ++q) r[q] = c.x[3 * i + q] - c.x[3 * j + q] + sh[q];
            const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
            const double y = 1.0 / std::sqrt(r2), y3 = y * y * y;
            s.uqq += 0.5 * c.q[i] * c.q[j] * y;
            for (int q = 0; q < 3; ++q) s.e0[3 * i + q] += c.q[j] * y3 * r[q];
            if (!p.empty()) {
              const double* pj = &p[3 * j];
              const double rp = 3.0 * (r[0] * pj[0] + r[1] * pj[1] + r[2] * pj[2]) * y * y;
              for (int q = 0; q < 3; ++q) s.ed[3 * i + q] += (rp * r[q] - pj[q]) * y3;
            }
          }
      }
  for (size_t k = 1; k < shell.size(); ++k) shell[k].add(shell[k - 1]);
  return shell;
}

// Limit of a cube sum from its values at half-widths 4, 8, 16 and 32 cells. The
// cubes keep the symmetry of the lattice, so the shape-dependent part of these
// conditionally convergent sums is that of a sphere: the limit is the Ewald value with
// the vacuum boundary (dielectric 1). A neutral cell's shell at distance k adds
// O(k^-3) (its dipole terms vanish by the cubic symmetry, the next order by
// inversion), so the error falls as k^-2, and the discrete shells add a k^-3 term.
// Richardson extrapolation removes the two; `coarse` uses the first three cubes,
// `fine` the last three (the first-level estimates converge by a factor near 8 per
// doubling, the second-level ones by 16).
struct Limit {
  double coarse, fine;
};
Limit extrapolate(const double s[4]) {
  double r[3];
  for (int k = 0; k < 3; ++k) r[k] = (4.0 * s[k + 1] - s[k]) / 3.0;
  return {(8.0 * r[1] - r[0]) / 7.0, (8.0 * r[2] - r[1]) / 7.0};
}

// The limits of the charges' energy and of every field component.
struct LatticeLimit {
  Limit uqq;
  std::vector<Limit> e0, ed;
};
LatticeLimit lattice_limit(const Cell& c, const std::vector<double>& p) {
  const std::vector<LatticeSums> s = cube_sums(c, p, 32);
  const LatticeSums* at[4] = {&s[4], &s[8], &s[16], &s[32]};
  LatticeLimit l;
  const double u[4] = {at[0]->uqq, at[1]->uqq, at[2]->uqq, at[3]->uqq};
  l.uqq = extrapolate(u);
  for (size_t q = 0; q < s[0].e0.size(); ++q) {
    const double e0[4] = {at[0]->e0[q], at[1]->e0[q], at[2]->e0[q], at[3]->e0[q]};
    const double ed[4] = {at[0]->ed[q], at[1]->ed[q], at[2]->ed[q], at[3]->ed[q]};
    l.e0.push_back(extrapolate(e0));
    l.ed.push_back(extrapolate(ed));
  }
  return l;
}

// The saturating law of an induced dipole: p = pmax L(y) E/|E| with y = 3 alpha |E| / pmax
// and L(y) = coth y - 1/y, which is alpha E for small fields. L is formed as
// (y cosh y - sinh y) / (y sinh y) from the series of the two parts (every term
// positive: no cancellation at small y); ln(sinh y / y) likewise.
double langevin(double y) {
  if (y >= 5.0) return 1.0 / std::tanh(y) - 1.0 / y;
  double num = 0.0, den = 0.0, t = y;  // t = y^(2n+1)/(2n+1)!
  for (int m = 0; m < 40; ++m) {
    if (m > 0) t *= y * y / ((2.0 * m) * (2.0 * m + 1.0));
    num += 2.0 * m * t;
    den += y * t;
  }
  return y > 0.0 ? num / den : 0.0;
}
double ln_sinh_ratio(double y) {
  if (y >= 5.0) return y - std::log(2.0 * y) + std::log1p(-std::exp(-2.0 * y));
  double u = 0.0, t = 1.0;
  for (int m = 1; m < 40; ++m) u += (t *= y * y / ((2.0 * m) * (2.0 * m + 1.0)));
  return std::log1p(u);
}
// The y with L(y) = x for 0 <= x < 1, by bisection (L rises from 0 to 1, and
// L(y) > 1 - 1/y puts the root below 1/(1 - x)).
double langevin_root(double x) {
  double lo = 0.0, hi = 1.0 / (1.0 - x);
  for (int it = 0; it < 200 && hi - lo > 0.0; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (mid == lo || mid == hi) break;
    (langevin(mid) < x ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The example force field's largest induced dipoles of the two ion types (its type
// list, in Debye): CT (type 1) 1.2 D, OC (type 19) 1.5 D; in e Å.
double pmax_of(int type) { return (type == 1 ? 1.2 : (type == 19 ? 1.5 : NAN)) / constants::debye; }

// The three Ewald lines of the periodic listing add up to the electrostatic energy.
double ewald_energy(const std::string& listing) {
  return number_after(listing, "  Direct energy term         :  ") +
         number_after(listing, "  Reciprocal energy term     :  ") +
         number_after(listing, "  Self energy term           :  ");
}

TEST_F(PeriodicExe, EwaldAndMeshAgreeWithTheDirectLatticeSum) {
  const Cell cell = read_cell("ions");
  ASSERT_EQ(cell.q.size(), 16u);
  // Lattice sums over cubes of half-width 4, 8, 16 and 32 cells (kcal/mol).
  // Richardson extrapolation removes the k^-2 term, then the k^-3 term of the
  // discrete shells (the first-level estimates do converge by a factor near 8 per
  // doubling).
  const std::vector<LatticeSums> cubes = cube_sums(cell, {}, 32);
  double e[4];
  for (int k = 0; k < 4; ++k) e[k] = constants::coulomb * cubes[static_cast<size_t>(4 << k)].uqq;
  const Limit limit = extrapolate(e);
  const double coarse = limit.coarse, lattice = limit.fine;
  // The two second-level estimates agree to 1e-3 kcal/mol; the next order falls by
  // 16 per doubling, so the finer one is within about 1e-4 of the limit.
  EXPECT_LT(std::abs(lattice - coarse), 1e-3) << e[0] << " " << e[1] << " " << e[2] << " " << e[3];
  for (bool pme : {false, true}) {
    write_file(tmp / "donnee", donnee(pme, 9, {"ions"}));
    std::string output;
    ASSERT_EQ(run_exe(output), 0) << output;
    const std::string out = listing("ions");
    EXPECT_NE(out.find(pme ? "Calcul par interpolation SPME" : "Nombre de vecteur reciproque"), std::string::npos);
    const double e = ewald_energy(out);
    // Precision 9 bounds the real- and reciprocal-space truncation at about 1e-9 of
    // the energy scale (the self term, 1.1e3 kcal/mol); eighth-order splines on a
    // 0.4 Å mesh interpolate to a few 1e-7 relative. 1e-3 kcal/mol (1e-5 of the
    // energy) is well above both and above the error left by the extrapolation.
    EXPECT_NEAR(e, lattice, 1e-3) << (pme ? "PME" : "Ewald") << " lattice " << lattice;
  }
}

// Polarizable ions, one atom per molecule (no pair is excluded), under Ewald and
// particle-mesh Ewald with the vacuum and the conducting boundary. The program's
// converged induced dipoles, put with the charges into the direct lattice sums, give
// at every ion the field to which its dipole must answer, and the electrostatic
// energy of the listing. Nothing else enters: the closest ions are 3.5 Å apart, where
// the force field's field damping exp(-2 r³) is below 1e-37; the real-space switch
// over the last 0.8 Å of the 9 Å cut-off acts where the screened terms have fallen
// below 1e-7 of the bare ones (erfc(3.8)); no atom carries a soft core. The ions
// saturate (|p| up to 0.4 of the largest dipole): the test applies the same law,
// p = pmax L(3 alpha |E| / pmax), and its energy: the cost
// pmax²/(3 alpha) (y x - ln(sinh y / y)) of a dipole x = |p|/pmax = L(y), minus p.E0
// in the charges' field E0, minus half of p.Ed in the dipoles' field Ed.
// The cube sums give the vacuum boundary; the conducting one takes the surface field
// -4π/(3V) M of a sphere (M the cell's dipole, of the charges and the induced
// dipoles) out of the fields, and 2π/(3V)|M|² out of the energy.
TEST_F(PeriodicExe, InducedDipolesAgreeWithTheDirectLatticeSum) {
  const Cell cell = read_cell("ions_pol"), bare = read_cell("ions");
  const size_t n = cell.q.size();
  ASSERT_EQ(n, 16u);
  // The bare ions are the same charges at the same sites without polarizability:
  // the difference of the two listings is the dipoles' share of the energy.
  ASSERT_EQ(bare.x, cell.x);
  ASSERT_EQ(bare.q, cell.q);
  const double volume = cell.edge * cell.edge * cell.edge;
  struct Case {
    bool pme;
    const char* dielectric;
    bool conducting;
  };
  for (const Case& k : {Case{false, "1.", false}, Case{true, "1.", false}, Case{false, "1000.", true},
                        Case{true, "1000.", true}}) {
    SCOPED_TRACE(std::string(k.pme ? "mesh" : "plain") + (k.conducting ? ", conducting" : ", vacuum"));
    write_file(tmp / "donnee", donnee(k.pme, 9, {"ions", "ions_pol"}, 9.0, k.dielectric));
    ASSERT_EQ(run_here(), 0) << listing("ions_pol");
    const std::string out = listing("ions_pol");
    const std::string boundary = k.conducting ? "infinie" : "  1.00";
    EXPECT_NE(out.find("Constante eps de surface     : " + boundary), std::string::npos) << out;
    ASSERT_EQ(st.nato, 16);
    // The converged dipoles (e Å) in the order of the file. The program has moved the
    // cell as a whole (its centre of mass to the origin), which changes no distance
    // and, the cell being neutral, not its dipole either.
    std::vector<double> p(3 * n);
    const int32_t first = st.neq(1);
    for (size_t a = 0; a < n; ++a) {
      const int32_t i = st.neq(static_cast<int32_t>(a) + 1);
      for (int q = 0; q < 3; ++q) {
        p[3 * a + q] = st.p1(3 * i - 2 + q);
        EXPECT_NEAR(st.g_x(3 * i - 2 + q) - cell.x[3 * a + q], st.g_x(3 * first - 2 + q) - cell.x[q], 1e-12);
      }
    }
    const LatticeLimit lim = lattice_limit(cell, p);
    double mq[3] = {0, 0, 0}, mp[3] = {0, 0, 0};
    for (size_t a = 0; a < n; ++a)
      for (int q = 0; q < 3; ++q) {
        mq[q] += cell.q[a] * cell.x[3 * a + q];
        mp[q] += p[3 * a + q];
      }
    const double surf = k.conducting ? 4.0 * constants::pi / (3.0 * volume) : 0.0;
    // (a) The field at every ion against the field its dipole answers to.
    double spread = 0.0, gap = 0.0, linear = 0.0, upol = 0.0, sum_p = 0.0;
    for (size_t a = 0; a < n; ++a) {
      double e0[3], ed[3];
      for (int q = 0; q < 3; ++q) {
        const size_t c = 3 * a + q;
        e0[q] = lim.e0[c].fine + surf * mq[q];
        ed[q] = lim.ed[c].fine + surf * mp[q];
        spread = std::max({spread, std::abs(lim.e0[c].fine - lim.e0[c].coarse),
                           std::abs(lim.ed[c].fine - lim.ed[c].coarse)});
      }
      const double* pa = &p[3 * a];
      const double pmax = pmax_of(cell.type[a]), alpha = cell.alpha[a];
      const double pn = std::sqrt(pa[0] * pa[0] + pa[1] * pa[1] + pa[2] * pa[2]);
      const double x = pn / pmax, y = langevin_root(x);
      const double answered = pmax * y / (3.0 * alpha * pn);  // field per unit of dipole
      for (int q = 0; q < 3; ++q) {
        gap = std::max(gap, std::abs(answered * pa[q] - (e0[q] + ed[q])));
        linear = std::max(linear, std::abs(pa[q] / alpha - (e0[q] + ed[q])));
      }
      upol += pmax * pmax / (3.0 * alpha) * (y * x - ln_sinh_ratio(y)) -
              (pa[0] * e0[0] + pa[1] * e0[1] + pa[2] * e0[2]) - 0.5 * (pa[0] * ed[0] + pa[1] * ed[1] + pa[2] * ed[2]);
      sum_p += pn;
    }
    // The field components reach 0.14 e/Å². The cube sums' limit: the second-level
    // estimates agree to 2.1e-7 e/Å², and the next order falls by 16 per doubling, so
    // the finer one is within about 1.4e-8 of the limit; the spread itself is the
    // bound, with a margin of 15. The real-space switch (1e-7 of the bare field of
    // the one or two charges and dipoles in its shell, below 3e-9 e/Å²) and the mesh
    // interpolation (a few 1e-7 of the reciprocal field, below 0.05) add less than
    // 3e-8 (the dipoles, converged to 1e-10 D, far less).
    EXPECT_LT(spread, 3e-7);
    EXPECT_LT(gap, spread + 3e-8) << "spread " << spread;
    // The law matters: the linear response alpha E misses by five orders more.
    EXPECT_GT(linear, 1e-3);
    // (b) The dipoles' share of the energy (kcal/mol), between the two listings, and
    // the whole electrostatic energy.
    const double e_pol = constants::coulomb * upol;
    const double e_listing = ewald_energy(out), e_bare = ewald_energy(listing("ions"));
    // The dipoles' energy comes from the fields alone: their limits' spread, taken
    // over every dipole (C sum |p| spread, 5e-5 kcal/mol), bounds it. The charges'
    // terms are the same in both listings and cancel; the dipoles' share of the
    // switch (3e-9 e/Å² on 0.74 e Å of dipoles, 1e-6 kcal/mol) and the mesh
    // interpolation (a few 1e-7 of energies of order 1e2 kcal/mol) add 2e-5 at most.
    const double tol_pol = constants::coulomb * sum_p * spread + 2e-5;
    EXPECT_LT(e_pol, -1.0);
    EXPECT_NEAR(e_listing - e_bare, e_pol, tol_pol) << "tolerance " << tol_pol;
    // The charges' part adds the cube limit of their energy: its second-level
    // estimates agree to 4.2e-4 kcal/mol, the spread bounding the limit's error as
    // above; the switch acts on about ten charge pairs at 1e-7 of their 40 kcal/mol,
    // of either sign, and the mesh as above: 2e-5 more.
    const double spread_q = constants::coulomb * std::abs(lim.uqq.fine - lim.uqq.coarse);
    EXPECT_LT(spread_q, 1e-3);
    const double e_charges =
        constants::coulomb * (lim.uqq.fine - 0.5 * surf * (mq[0] * mq[0] + mq[1] * mq[1] + mq[2] * mq[2]));
    EXPECT_NEAR(e_listing, e_charges + e_pol, spread_q + 2e-5 + tol_pol) << "spread " << spread_q;
    std::printf("%s %s: field off by %.2e (spread %.2e), dipole energy %.6f kcal/mol off by %.2e (tolerance %.2e), "
                "total off by %.2e\n",
                k.pme ? "mesh" : "plain", k.conducting ? "conducting" : "vacuum", gap, spread, e_pol,
                e_listing - e_bare - e_pol, tol_pol, e_listing - e_charges - e_pol);
  }
}

// Polarizable water in a small box: the mesh sum of the charges and the induced
// dipoles gives the energy and the dipoles of the plain sum, from the first
// evaluation on (the dipole solve comes before the charges are first spread).
TEST_F(PeriodicExe, MeshAndPlainEwaldAgreeForPolarizableWater) {
  double e[2], mu[2];
  for (bool pme : {false, true}) {
    write_file(tmp / "donnee", donnee(pme, 9, {"water27"}, 6.0));
    std::string output;
    ASSERT_EQ(run_exe(output), 0) << output;
    const std::string out = listing("water27");
    e[pme] = number_after(out, "  Total energy               :  ");
    // The second column: the dipole moment of the charges and the induced dipoles.
    const std::string label = " Total dipole moment (in Debye)         :  ";
    const size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    char* end = nullptr;
    std::strtod(out.c_str() + at + label.size(), &end);
    mu[pme] = std::strtod(end, nullptr);
  }
  // Both sums truncated at 1e-9 of their scale (a few 1e2 kcal/mol) and the mesh
  // interpolation at a few 1e-7 relative; the dipoles converged to 1e-10 D. The total
  // energies agree to 1e-3 kcal/mol (4e-6 of the reciprocal energy) and the dipole
  // moments as printed, to 1e-3 D.
  EXPECT_NEAR(e[1], e[0], 1e-3);
  EXPECT_NEAR(mu[1], mu[0], 1.5e-3);
}

// The real-space cut-off shrinks to what the box allows (a box narrower than twice
// the cut-off gets a shorter one, the Ewald parameter following); a box too small
// for any cut-off: the framed refusal, status 1, and no energy printed.
TEST_F(PeriodicExe, BoxTooSmallForAnyCutOffIsRefused) {
  for (bool pme : {false, true}) {
    write_file(tmp / "donnee", donnee(pme, 5, {"ions_small"}));
    std::string output;
    EXPECT_EQ(run_exe(output), 1) << output;
    const std::string out = listing("ions_small");
    EXPECT_NE(out.find(" Error : the periodic box (smallest edge     4.0000 A) leaves no positive real-space"
                       " cut-off (rlimg2    9.000 A shrinks to"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Total energy"), std::string::npos);
  }
}

}  // namespace
}  // namespace quendar::test
