// The series and the monitor of a dynamics run, checked against what the run did:
// the restrained-coordinate series and the geometric monitor against the frames of
// the trajectory, the diffusion series against the displacements of the frames,
// the pressure-tensor series against the momenta and virial the run ended with;
// and the files that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/md_fixture.hpp"
#include "output/fix_output.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace {

using Vec = std::array<double, 3>;
using Frame = std::vector<Vec>;

std::vector<std::string> lines_of(const fs::path& f) {
  std::ifstream in(f);
  std::vector<std::string> l;
  for (std::string s; std::getline(in, s);) l.push_back(s);
  return l;
}

// Multi-frame XYZ file: count line, "scf done" line, one line per particle.
std::vector<Frame> xyz_frames(const fs::path& f) {
  std::ifstream in(f);
  std::vector<Frame> frames;
  for (std::string line; std::getline(in, line);) {
    const int n = std::stoi(line);
    std::getline(in, line);
    Frame fr(static_cast<size_t>(n));
    for (Vec& v : fr) {
      std::getline(in, line);
      std::istringstream w(line.substr(2));
      w >> v[0] >> v[1] >> v[2];
    }
    frames.push_back(fr);
  }
  return frames;
}

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double norm(const Vec& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// The trajectory-analysis section with every analysis off but the RMSD selection
// (all atoms), the geometric monitor over the residue ranges `groups` and the
// diffusion series of `selection` over windows of `window` steps.
std::string analysis_section(const std::vector<std::string>& groups, bool diffusion, const std::string& selection,
                             int32_t window) {
  std::ostringstream s;
  s << "---------------------------------------\n|  Options analyse de trajectoire  |\n"
       "---------------------------------------\n\n"
       " Fenetre d analyse\n   - iteration initiale              : 0\n   - iteration finale                : 0\n"
       "   - pas entre configurations        : 1\n Dynamique trempee\n   - facteur de vitesse              : 0\n"
       " Conformational flooding\n\n   - parametre vfl                   : 0\n   - nombre de vecteurs              : 0\n"
       "   - iterations                      : 0\n   - thau                            : 0\n"
       "   - drmsd                           : 0\n   - plimf                           : 0\n Analyses\n\n"
       "   - Decomposition energie           : No\n   - Extraction avec solvant         : No\n"
       "   - facteur de grille               : 1.0\n   - Contre-ions                     : No\n"
       "   - Matrice de covariance           : No\n   - stockage                        : No\n"
       "   - matrice 2                       : No\n   - matrice 3                       : No\n"
       "   - matrice 5                       : 0\n   - Carte de potentiel              : No\n"
       "   - type de potentiel               : 0\n   - champ                           : No\n"
       "   - Chelation                       : No\n   - distance chelation              : 0\n"
       "   - canpv                           : No\n"
       "   - Lindemann                       : No\n   - RMS                             : Yes\n"
       "   - atomes           : all\n   - residus          : 1 - 1000\n"
       "   - moniteur geometrique            : "
    << (groups.empty() ? "No" : "Yes") << "\n";
  for (const std::string& g : groups) s << "        - groupe      : " << g << "\n";
  s << "      - Carte phi psi                : No\n      - Extraction d agregats        : No\n"
       "   - rayon agregat                   : 0\n   - potentiel aux sites             : No\n"
       "   - facteur phi                     : 1.0\n   - restreinte a une liste          : No\n\n"
       "   - charges                         : No\n   - pseudo-rotation                 : No\n\n"
       " Solvant\n   - Solvant                         : No\n   - liaisons H                      : No\n"
       "   - distributions                   : No\n   - references                      : 1 type\n"
       "   - rayon population                : 0\n   - distributions angulaires        : No\n"
       "   - partenaires                     : 1 type\n   - rayon angles                    : 0\n"
       "   - diffusion                       : "
    << (diffusion ? "Yes" : "No") << "\n   - selection                       : " << selection
    << "\n     - reference moyenne             : " << window
    << "\n   - densite locale                  : No\n   - rayon densite                   : 0\n"
       "   - axe                             : N\n   - ligne ignoree\n   - PMF                             : No\n"
       "   fin des coordonnees\n   - canac                           : No\n   - cacors                          : No\n"
       "   - rcors                           : 0\n   - canav                           : No\n"
       "   - candi                           : No\n   - candt                           : No\n"
       "   - correlation (2**n)              : 0\n   - origines                        : 0\n\n";
  return s.str();
}

// Plain centroid and unit axis of the largest moment of a group of positions.
struct GroupShape {
  Vec centre{}, axis{};
};
GroupShape shape(const std::vector<Vec>& r) {
  GroupShape g;
  for (const Vec& v : r)
    for (int c = 0; c < 3; ++c) g.centre[size_t(c)] += v[size_t(c)] / double(r.size());
  double t[3][3] = {};
  for (const Vec& v : r) {
    const Vec d = sub(v, g.centre);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) t[a][b] += (a == b ? d[0] * d[0] + d[1] * d[1] + d[2] * d[2] : 0.0) - d[size_t(a)] * d[size_t(b)];
  }
  // Largest eigenvalue by power iteration on the positive definite tensor (a
  // triatomic group: the normal of its plane, well separated from the others).
  Vec v{0.3, 0.5, 0.8};
  for (int it = 0; it < 500; ++it) {
    Vec w{};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) w[size_t(a)] += t[a][b] * v[size_t(b)];
    const double n = norm(w);
    for (int c = 0; c < 3; ++c) v[size_t(c)] = w[size_t(c)] / n;
  }
  g.axis = v;
  return g;
}

// Monitor of the groups {water 1}, {water 4}, {waters 2, 3}: the last report prints,
// for each pair of groups, the distance between their centroids and the angle between
// their axes of largest moment (f8.2: 0.005 in each, the frame rounding is far below),
// those of the positions f. The first call's axis signs fix the orientations, so an
// angle is compared as the angle between the two lines.
void expect_monitor_table(const std::string& listing, const Frame& last) {
  auto group = [&](const Frame& f, std::initializer_list<int> waters) {
    std::vector<Vec> r;
    for (int w : waters)
      for (int a = 0; a < 3; ++a) r.push_back(f[size_t(3 * (w - 1) + a)]);
    return shape(r);
  };
  const GroupShape g[3] = {group(last, {1}), group(last, {4}), group(last, {2, 3})};
  const size_t at = listing.rfind("Geometrical fluctuation among elements");
  ASSERT_NE(at, std::string::npos) << listing;
  // Rows "(a1,'   ',i3,'-',i3,1x,f8.2,1x,f8.2)" after a blank line.
  std::istringstream rep(listing.substr(listing.find('\n', at) + 1));
  std::string row;
  std::getline(rep, row);
  for (const auto& [i, j] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
    ASSERT_TRUE(std::getline(rep, row));
    SCOPED_TRACE(row);
    ASSERT_GE(row.size(), 29u);
    EXPECT_EQ(std::stoi(row.substr(4, 3)), i + 1);
    EXPECT_EQ(std::stoi(row.substr(8, 3)), j + 1);
    const double dist = std::stod(row.substr(12, 8)), angle = std::stod(row.substr(21, 8));
    EXPECT_NEAR(dist, norm(sub(g[i].centre, g[j].centre)), 0.005 + 1e-9);
    const double c = std::abs(g[i].axis[0] * g[j].axis[0] + g[i].axis[1] * g[j].axis[1] + g[i].axis[2] * g[j].axis[2]);
    const double line = std::acos(std::min(c, 1.0)) * constants::dpir;
    EXPECT_NEAR(std::min(angle, 180.0 - angle), line, 0.005 + 1e-6);
  }
}

// A restrained O-O distance of the water hexamer (.seg), the geometric monitor of
// three waters, and the evaporation series of an isolated system, over 100 steps
// with an XYZ frame every 10; then a restart from step 50 continues the .seg file.
TEST_F(MdTest, RestraintSeriesAndMonitorFollowTheFrames) {
  MdRun r;
  r.noutput = 2;
  r.nout = 10;
  r.nstepd = 100;
  // Oxygens 1 and 4 are opposite in the ring, 5.56 Å apart: the restraint holds
  // them near there.
  r.restraints =
      "     Contraintes harmoniques r,theta,omega : Yes\n"
      "       - 1 10 F 5.0 5.56\n";
  r.outputs = "     - Constrained variable output     : Yes\n";
  r.sections = analysis_section({"1 - 1", "4 - 4", "2 - 3"}, false, "0 type", 1);
  ASSERT_EQ(run(r), 0) << listing;
  const std::vector<Frame> frames = xyz_frames(tmp / "w" / "hexamer.cro");
  ASSERT_EQ(frames.size(), 11u);  // the initial frame and one per report

  // .seg: one record per 50 steps (the sampling interval), the restrained distance
  // of that step. The frames' f16.6 positions put 5e-7 Å on each coordinate, at
  // most 2 sqrt(3) 5e-7 = 1.8e-6 Å on a distance.
  const auto seg = lines_of(tmp / "w" / "hexamer.seg");
  ASSERT_EQ(seg.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    int step = 0;
    double d = 0.0;
    std::istringstream(seg[k]) >> step >> d;
    EXPECT_EQ(step, 50 * int(k + 1));
    const Frame& f = frames[size_t(step / 10)];
    EXPECT_NEAR(d, norm(sub(f[0], f[9])), 1.8e-6) << seg[k];
  }

  expect_monitor_table(listing, frames.back());

  // Evaporation: nothing leaves an isolated cluster without a wall.
  EXPECT_EQ(lines_of(tmp / "w" / "hexamer.eva"), std::vector<std::string>{"#  molecule  time "});

  // A restart from the block of step 50 keeps the record of step 50, replaces the
  // later one, and writes it again where the uninterrupted run wrote it (within the
  // continuation's 2.5e-6 Å on distances).
  r.restart = true;
  r.nresti = 50;
  r.nstepd = 50;
  ASSERT_EQ(run(r), 0) << listing;
  const auto seg2 = lines_of(tmp / "w" / "hexamer.seg");
  ASSERT_EQ(seg2.size(), 2u);
  EXPECT_EQ(seg2[0], seg[0]);
  int s1 = 0, s2 = 0;
  double d1 = 0.0, d2 = 0.0;
  std::istringstream(seg[1]) >> s1 >> d1;
  std::istringstream(seg2[1]) >> s2 >> d2;
  EXPECT_EQ(s2, 100);
  EXPECT_NEAR(d2, d1, 2.5e-6);
  EXPECT_EQ(lines_of(tmp / "w" / "hexamer.eva"), std::vector<std::string>{"#  molecule  time "});
}

// 27 periodic waters: the mean-square displacement of the water centres of mass
// over a window of 16 steps (samples at 10, 12, 14 steps, written at 16), the
// diffusion coefficient the next report prints, and the off-diagonal pressure
// tensor of every step.
TEST_F(MdTest, DiffusionAndStressSeriesFollowTheRun) {
  MdRun r;
  r.structure = "water27";
  r.rlimg2 = 6.0;
  r.noutput = 2;
  r.nout = 2;
  r.nstepd = 18;
  r.outputs = "     - Stress tensor output            : Yes\n";
  r.sections = analysis_section({}, true, "0 type", 16);
  ASSERT_EQ(run(r), 0) << listing;
  const std::vector<Frame> frames = xyz_frames(tmp / "w" / "water27.cro");
  ASSERT_EQ(frames.size(), 10u);  // steps 0, 2, ..., 18
  const double box = p.dlx;
  const double m_o = p.cmatom(p.molh(1)), m_h = p.cmatom(p.molh(2));
  // Mean over the waters of |R(t) - R(0)|², R the centre of mass of a water (file
  // order O, H, H), displacements taken to the nearest image.
  double dmax = 0.0;
  auto msd = [&](const Frame& a, const Frame& b) {
    double s = 0.0;
    const size_t nw = a.size() / 3;
    for (size_t w = 0; w < nw; ++w) {
      Vec d{};
      for (int c = 0; c < 3; ++c) {
        auto com = [&](const Frame& f) {
          return (m_o * f[3 * w][size_t(c)] + m_h * (f[3 * w + 1][size_t(c)] + f[3 * w + 2][size_t(c)])) /
                 (m_o + 2.0 * m_h);
        };
        double x = com(b) - com(a);
        x -= box * std::round(x / box);
        d[size_t(c)] = x;
      }
      dmax = std::max(dmax, norm(d));
      s += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    return s / double(nw);
  };
  const auto dif = lines_of(tmp / "w" / "water27.dif");
  ASSERT_EQ(dif.size(), 4u);
  EXPECT_EQ(dif[0], "#   Temps   Coefficient ");
  std::vector<double> t, y;
  for (size_t k = 1; k < dif.size(); ++k) {
    double time = 0.0, v = 0.0;
    std::istringstream(dif[k]) >> time >> v;
    const int step = 8 + 2 * int(k);
    EXPECT_DOUBLE_EQ(time, step * 0.5);
    const double ref = msd(frames[0], frames[size_t(step / 2)]);
    // Each centre carries at most 5e-7 Å per coordinate from the f16.6 frames, a
    // displacement 2 sqrt(3) 5e-7 = 1.7e-6 Å: |d|² moves by 2 |d| 1.7e-6 at most;
    // the file's f15.10 adds 5e-11.
    EXPECT_NEAR(v, ref, 2.0 * dmax * 1.74e-6 + 1e-10) << dif[k];
    EXPECT_GT(ref, 0.0);
    t.push_back(time), y.push_back(v);
  }
  // The coefficient is a sixth of the fitted slope, Å²/fs to cm²/s (x 0.1): printed
  // in e11.4, four digits of mantissa, half a unit of the last one.
  const double tm = (t[0] + t[1] + t[2]) / 3.0;
  double stt = 0.0, sty = 0.0;
  for (size_t k = 0; k < 3; ++k) stt += (t[k] - tm) * (t[k] - tm), sty += (t[k] - tm) * y[k];
  const double coef = sty / stt / 60.0;
  const size_t at = listing.find("Coefficient of diffusion :");
  ASSERT_NE(at, std::string::npos) << listing;
  EXPECT_NEAR(std::stod(listing.substr(at + 26, 11)), coef, 0.5e-4 * std::pow(10.0, std::floor(std::log10(coef)) + 1.0));

  // Pressure tensor: a header, one row per step and one at the end, from the same
  // state as the last step's (no constraints: no part arrives after the step). The
  // row is K_ab - W_ab + W_rec,ab, K_ab = sum p_a p_b / m (kcal/mol) from the
  // momenta the run ended with, the virial parts of its last energy; f16.8 rounding.
  const auto str = lines_of(tmp / "w" / "water27.str");
  ASSERT_EQ(str.size(), 1u + 18u + 1u);
  EXPECT_EQ(str[0].rfind("#  xy    xz   yz     time step     0.50 fs, volume ", 0), 0u) << str[0];
  EXPECT_EQ(str[19], str[18]);
  EXPECT_EQ(str[1].size(), 54u);
  double k[3] = {};
  for (int32_t i = 1; i <= p.natc; ++i) {
    const double px = p.g_pt(3 * i - 2), py = p.g_pt(3 * i - 1), pz = p.g_pt(3 * i);
    const double dm = 1.0 / (p.cmatom(i) * constants::kinetic);
    k[0] += px * py * dm, k[1] += px * pz * dm, k[2] += py * pz * dm;
  }
  const int ab[3][2] = {{1, 2}, {1, 3}, {2, 3}};
  std::istringstream row(str[19]);
  for (int c = 0; c < 3; ++c) {
    double v = 0.0;
    row >> v;
    const double ref = k[c] - p.pstres_full(ab[c][0], ab[c][1]) + p.pstres_full_rec0(ab[c][0], ab[c][1]);
    EXPECT_NEAR(v, ref, 5e-9 + 1e-12) << c;
    EXPECT_NE(v, 0.0);
  }
}

// Positional restraint of the six oxygens to their start shape: each report writes
// <base>.fix anew with, per restrained atom (file number, residue), the mean and the
// spread of its squared distance from the reference. The oxygens start on the
// reference and move off it (about 0.1 Angstrom in 20 steps of 0.5 fs, the set of
// initial momenta depending on the thread count), so the means are positive and
// small; a spread is never negative.
TEST_F(MdTest, ConstraintFluctuationsOfTheRestrainedAtoms) {
  MdRun r;
  r.nout = 10;
  r.nstepd = 20;
  r.fix_type = "pos";
  r.fix_constants = "5.0 5.0";
  r.fix_lists = "       - OH2\n";
  ASSERT_EQ(run(r), 0) << listing;
  const auto fix = lines_of(tmp / "w" / "hexamer.fix");
  std::vector<std::string> data;
  for (const std::string& l : fix)
    if (l.rfind('#', 0) != 0) data.push_back(l);
  EXPECT_EQ(std::count(fix.begin(), fix.end(), "#  Atom    dist   dist2"), 1) << "one report's file, not appended";
  ASSERT_EQ(data.size(), 6u);
  for (size_t k = 0; k < data.size(); ++k) {
    SCOPED_TRACE(data[k]);
    EXPECT_EQ(data[k].size(), 64u);
    std::istringstream w(data[k]);
    int atom = 0, resid = 0;
    double mean = 0.0, spread = 0.0;
    w >> atom >> resid >> mean >> spread;
    EXPECT_EQ(atom, 3 * int(k) + 1);  // the oxygens in file order
    EXPECT_EQ(resid, int(k) + 1);
    EXPECT_GE(mean, 0.0);
    // An oxygen at 300 K moves at sqrt(3kT/m) = 0.0069 A/fs rms: over the run's 10 fs
    // its squared distance stays below that of three times this speed, (0.21 A)^2.
    EXPECT_LT(mean, 0.043);
    EXPECT_GE(spread, 0.0);
  }
  double largest = 0.0;
  for (const std::string& l : data) largest = std::max(largest, std::stod(l.substr(24, 18)));
  EXPECT_GT(largest, 0.0);
}

// An optimisation reports the geometric monitor as dynamics does: with a report at
// every step, the last table is that of the optimised structure. Without an
// optimisation section no iteration is made, and the listing says so.
TEST_F(MdTest, OptimisationReportsTheGeometricMonitor) {
  MdRun r;
  r.work = "opt";
  r.sections = "----------------------------\n|   Options optimisation   |\n----------------------------\n\n"
               " Line search on the gradient           : 0\n Convergence exponent                  : 4\n"
               " Correction                            : non\n Report interval                       : 1\n"
               " Steepest-descent steps                : 3\n Conjugate-gradient steps              : 3\n\n" +
               analysis_section({"1 - 1", "4 - 4", "2 - 3"}, false, "0 type", 1);
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(listing.find("Geometric monitor (gmdyn) not available"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("No optimisation iteration made"), std::string::npos);
  Frame f;
  for (int32_t i = 0; i < 18; ++i) f.push_back({p.g_x(3 * i + 1), p.g_x(3 * i + 2), p.g_x(3 * i + 3)});
  expect_monitor_table(listing, f);

  r.sections = analysis_section({"1 - 1", "4 - 4", "2 - 3"}, false, "0 type", 1);
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_NE(listing.find(" No optimisation iteration made"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Optimized structure"), std::string::npos);
}

// The coordination-sphere restraint alone among the restraints: the dynamics report
// prints its energy on the Efix line, k (n - n0)^2 with n far below n0 = 10.
TEST_F(MdTest, CoordinationRestraintAloneHasItsEfixLine) {
  MdRun r;
  r.nout = 5;
  r.nstepd = 5;
  r.fix_lists = "     Contraintes sphere de coordination : Yes\n coord 1 10 2.8 0.3 10.0 0.5\n";
  ASSERT_EQ(run(r), 0) << listing;
  ASSERT_TRUE(p.constrain_coordination);
  const size_t at = listing.rfind(" Efix : ");
  ASSERT_NE(at, std::string::npos) << listing;
  const double efix = std::stod(listing.substr(at + 8, 15));
  // At most 6 oxygen neighbours: (n - 10)^2 >= 16, 0.5 of that at least 8 kcal/mol.
  EXPECT_GE(efix, 8.0);
  EXPECT_LE(efix, 0.5 * 100.0);
}

// Two restrained classes, the oxygens and the H1 hydrogens, with different force
// constants. The run's <base>.fix has a line per restrained atom, class after class,
// each with its own atom's figures: the hydrogens' lines are not the oxygens' again.
// The writer, given the record the run leaves (the energy's statistics, one column
// per atom, class after class, a few evaluations past the last report), prints for
// every atom the mean and the spread of that atom's column.
TEST_F(MdTest, ConstraintFluctuationsOfSeveralClasses) {
  MdRun r;
  r.nout = 20;
  r.nstepd = 20;
  r.fix_type = "pos";
  r.fix_constants = "5.0 0.5";
  r.fix_lists = "       - OH2\n       - H1\n";
  ASSERT_EQ(run(r), 0) << listing;
  ASSERT_EQ(p.nca(1), 6);
  ASSERT_EQ(p.nca(2), 6);
  ASSERT_TRUE(p.efix_detail.allocated());
  auto data_lines = [](const std::vector<std::string>& fix) {
    std::vector<std::string> data;
    for (const std::string& l : fix)
      if (l.rfind('#', 0) != 0) data.push_back(l);
    return data;
  };
  struct Line {
    int atom = 0, resid = 0;
    double mean = 0.0, spread = 0.0;
  };
  auto parse = [](const std::string& l) {
    Line v;
    std::istringstream(l) >> v.atom >> v.resid >> v.mean >> v.spread;
    return v;
  };
  const auto run_file = data_lines(lines_of(tmp / "w" / "hexamer.fix"));
  ASSERT_EQ(run_file.size(), 12u);
  for (size_t k = 0; k < 6; ++k) {
    const Line o = parse(run_file[k]), h = parse(run_file[k + 6]);
    EXPECT_EQ(o.atom, 3 * int(k) + 1);  // the oxygens in file order
    EXPECT_EQ(h.atom, 3 * int(k) + 2);  // then the H1 hydrogens
    EXPECT_EQ(o.resid, int(k) + 1);
    EXPECT_EQ(h.resid, int(k) + 1);
    EXPECT_GT(o.mean, 0.0);
    EXPECT_GT(h.mean, 0.0);
    EXPECT_NE(o.mean, h.mean) << run_file[k] << " / " << run_file[k + 6];
  }

  wfix((tmp / "w" / "again").string(), p.mnatoh, p.nca, p, p);
  const auto again = data_lines(lines_of(tmp / "w" / "again.fix"));
  ASSERT_EQ(again.size(), 12u);
  for (int32_t col = 1; col <= 12; ++col) {
    const Line v = parse(again[static_cast<size_t>(col - 1)]);
    SCOPED_TRACE(again[static_cast<size_t>(col - 1)]);
    EXPECT_EQ(v.atom, parse(run_file[static_cast<size_t>(col - 1)]).atom);
    const double n = p.efix_detail(1, col);
    ASSERT_GT(n, 0.0);
    const double m = p.efix_detail(2, col) / n;
    const double var = p.efix_detail(3, col) / n - m * m;
    // Printed with six decimals: the figures agree to half a unit of the last one.
    EXPECT_NEAR(v.mean, m, 5e-7 + 1e-12);
    EXPECT_NEAR(v.spread, var > 0.0 ? std::sqrt(var) : 0.0, 5e-7 + 1e-12);
  }
}

}  // namespace
}  // namespace quendar::test
