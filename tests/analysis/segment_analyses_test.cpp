// Segment-group analyses against closed forms: the kinetic temperatures of a rigid
// rotor by equipartition (and their independence of the coordinate origin), one-frame
// means equal to the frame's values, dipoles and gyration radius from their
// definitions, and the centre spreads and ellipsoid volume of a hand-worked example.
#include "analysis/segment_analyses.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "base/stop.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar {
namespace {

// A water molecule (segment WAT, atoms 1..3) and an ion (segment ION, atom 4).
class Segments : public ::testing::Test {
 protected:
  FileOptions fopt;
  TrajectoryOptions topt;
  Topology top;
  StructureArrays arr;
  Array<double, 1> x{Range(12)}, pt{Range(12)}, p1{Range(12)};
  std::ostringstream listing;

  const double mass[4] = {15.999, 1.008, 1.008, 22.99};
  const double pos[4][3] = {{0.1, -0.2, 0.3}, {1.05, 0.0, 0.25}, {-0.15, 0.93, 0.4}, {5.0, 1.0, -2.0}};

  void SetUp() override {
    io::reset_units();
    io::set_listing(&listing);
    fopt.ngroup = 2;
    fopt.nelem(1) = 1;
    fopt.elemen(1, 1) = "WAT ";
    fopt.nelem(2) = 1;
    fopt.elemen(1, 2) = "ION ";
    top.nlist_seg_ftor.allocate(Range(0, 3), Range(1, 2));
    top.nlist_seg_ftor(0, 1) = 3;
    for (int k = 1; k <= 3; ++k) top.nlist_seg_ftor(k, 1) = k;
    top.nlist_seg_ftor(0, 2) = 1;
    top.nlist_seg_ftor(1, 2) = 4;
    arr.cmatom.allocate(Range(4));
    arr.qq.allocate(Range(0, 4));
    arr.natpol_inv.allocate(Range(0, 4));
    arr.segn.allocate(Range(4));
    const double q[4] = {-0.8, 0.4, 0.4, 1.0};
    for (int i = 1; i <= 4; ++i) {
      arr.cmatom(i) = mass[i - 1];
      arr.qq(i) = q[i - 1];
      arr.segn(i) = i <= 3 ? "WAT " : "ION ";
      for (int c = 0; c < 3; ++c) x(3 * i - 2 + c) = pos[i - 1][c];
    }
    arr.natpol_inv(1) = 1;  // the oxygen carries an induced dipole
    p1(1) = 0.05, p1(2) = -0.02, p1(3) = 0.01;
  }
  void TearDown() override { io::set_listing(nullptr); }

  // Momenta of the water moving rigidly: velocity v of the centre, angular velocity w
  // (rad/fs) about it. Returns the centre of mass.
  std::array<double, 3> rigid(const double (&v)[3], const double (&w)[3]) {
    std::array<double, 3> c{};
    double m = 0.0;
    for (int i = 1; i <= 3; ++i) {
      m += mass[i - 1];
      for (int k = 0; k < 3; ++k) c[size_t(k)] += mass[i - 1] * x(3 * i - 2 + k);
    }
    for (double& e : c) e /= m;
    for (int i = 1; i <= 3; ++i) {
      const double r[3] = {x(3 * i - 2) - c[0], x(3 * i - 1) - c[1], x(3 * i) - c[2]};
      const double wr[3] = {w[1] * r[2] - w[2] * r[1], w[2] * r[0] - w[0] * r[2], w[0] * r[1] - w[1] * r[0]};
      for (int k = 0; k < 3; ++k) pt(3 * i - 2 + k) = mass[i - 1] * (v[k] + wr[k]);
    }
    return c;
  }
};

TEST_F(Segments, RigidRotorTemperaturesByEquipartition) {
  const double v[3] = {0.002, -0.001, 0.0005}, w[3] = {0.01, 0.02, -0.015};
  const auto c = rigid(v, w);
  // Closed forms: T = 2 E / (n k) with E the translational (n = 3) and rotational
  // (n = 3, a bent molecule) kinetic energies, E_rot = w.I.w / 2 with I about the
  // centre of mass; energies in amu Å^2/fs^2 turned into kcal/mol.
  double m = 0.0, I[3][3] = {};
  for (int i = 1; i <= 3; ++i) {
    const double r[3] = {x(3 * i - 2) - c[0], x(3 * i - 1) - c[1], x(3 * i) - c[2]};
    const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    m += mass[i - 1];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) I[a][b] += mass[i - 1] * ((a == b ? rr : 0.0) - r[a] * r[b]);
  }
  double wiw = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) wiw += w[a] * I[a][b] * w[b];
  const double k = constants::kinetic * constants::boltzmann;
  const double tc = m * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / (3.0 * k);
  const double ta = wiw / (3.0 * k);
  GroupTemperatures t = consg_mean_values(top, arr, 1, x, pt);
  // Rounding of the sums and of the principal axes: 1e-9 relative.
  EXPECT_NEAR(t.kinetic_momentum, tc, 1e-9 * tc);
  EXPECT_NEAR(t.angular_momentum, ta, 1e-9 * ta);
  // The coordinate origin plays no part.
  for (int i = 1; i <= 12; ++i) x(i) += (i % 3 == 1 ? 100.0 : i % 3 == 2 ? -50.0 : 30.0);
  t = consg_mean_values(top, arr, 1, x, pt);
  EXPECT_NEAR(t.kinetic_momentum, tc, 1e-9 * tc);
  EXPECT_NEAR(t.angular_momentum, ta, 1e-7 * ta);  // coordinates near 100 Å lose 3 digits
  // Translation only: no rotation; at rest: nothing. A single atom has no rotation.
  const double none[3] = {0.0, 0.0, 0.0};
  rigid(v, none);
  EXPECT_NEAR(consg_mean_values(top, arr, 1, x, pt).angular_momentum, 0.0, 1e-12 * ta);
  rigid(none, none);
  t = consg_mean_values(top, arr, 1, x, pt);
  EXPECT_EQ(t.kinetic_momentum, 0.0);
  EXPECT_EQ(t.angular_momentum, 0.0);
  pt(10) = 0.3;
  EXPECT_EQ(consg_mean_values(top, arr, 2, x, pt).angular_momentum, 0.0);
}

double value_after(const std::string& s, const std::string& key, size_t from = 0) {
  const size_t at = s.find(key, from);
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? 0.0 : std::stod(s.substr(at + key.size(), 30));
}

TEST_F(Segments, OneFrameMeansAreTheFrameValues) {
  const double v[3] = {0.001, 0.0, 0.0}, w[3] = {0.0, 0.0, 0.02};
  const auto c = rigid(v, w);
  SegmentMeans s;
  mean_values(fopt, top, arr, s, true, x, pt, p1, 6);
  const std::string frame = listing.str();
  listing.str("");
  mean_values(fopt, top, arr, s, false, x, pt, p1, 6);
  const std::string report = listing.str();
  // Gyration radius and dipoles from their definitions (about the centre of mass).
  double r2 = 0.0, m = 0.0, mu[3] = {}, d = 0.0;
  for (int i = 1; i <= 3; ++i) {
    double rr = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double r = x(3 * i - 2 + k) - c[size_t(k)];
      rr += r * r;
      mu[k] += arr.qq(i) * r;
    }
    r2 += mass[i - 1] * rr, m += mass[i - 1], d += std::sqrt(rr) / 3.0;
  }
  const double gyration = std::sqrt(r2 / m);
  const double mus = 4.8 * std::sqrt(mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2]);
  const double muf = 4.8 * std::sqrt(std::pow(mu[0] + p1(1), 2) + std::pow(mu[1] + p1(2), 2) + std::pow(mu[2] + p1(3), 2));
  // The frame lines print two decimals (0.005); the report's free-form values all digits.
  EXPECT_NEAR(value_after(frame, "Gyration radius               : "), gyration, 0.005);
  const size_t dip = frame.find("Dipole moment static and full : ");
  EXPECT_NEAR(std::stod(frame.substr(dip + 32, 12)), mus, 0.005);
  EXPECT_NEAR(std::stod(frame.substr(dip + 46, 12)), muf, 0.005);
  EXPECT_NEAR(value_after(report, "Gyration radius               : "), gyration, 0.005);
  EXPECT_NEAR(value_after(report, "Largest coordinates           : "), d, 0.005);
  EXPECT_NEAR(value_after(report, " - Dipole static  : "), mus, 1e-12);
  EXPECT_NEAR(value_after(report, " - Dipole dynamic : "), muf, 1e-12);
  EXPECT_NEAR(value_after(report, " - Total charge   : "), 0.0, 1e-12);
  EXPECT_NE(report.find(" Mean vealues for segnamed group of atoms "), std::string::npos);
  // The rotational constants of the report are those of the frame, in kHz.
  const std::string rot = "Rotational constants          : ";
  EXPECT_EQ(frame.substr(frame.find(rot), 62), report.substr(report.find(rot), 62));
  EXPECT_NE(frame.find(" kHz"), std::string::npos);
  // A water's moments are of 1 amu A^2 or less: its constants, some 10^8 kHz, are
  // numbers (a fixed field of 8 held asterisks); the ion's, of no moment, are 0.
  {
    std::istringstream water(frame.substr(frame.find(rot) + rot.size()));
    for (int k = 0; k < 3; ++k) {
      double b = 0.0;
      ASSERT_TRUE(water >> b) << frame;
      EXPECT_GT(b, 1.0e8) << frame;
    }
  }
  EXPECT_EQ(frame.find('*'), std::string::npos) << frame;
  // The ion: one atom, no size and no static dipole.
  const size_t ion = report.find(" - Mean values for segname : ION");
  ASSERT_NE(ion, std::string::npos);
  EXPECT_EQ(value_after(report, rot, ion), 0.0);
  EXPECT_EQ(value_after(report, " - Dipole static  : ", ion), 0.0);
  EXPECT_EQ(value_after(report, "Largest coordinates           : ", ion), 0.0);
  // The report reset the state: a second report has no frame to report.
  EXPECT_TRUE(s.cfirst);
  EXPECT_THROW(mean_values(fopt, top, arr, s, false, x, pt, p1, 6), run_stopped);
}

TEST_F(Segments, CentresSpreadsAndVolume) {
  // Two elements on the water group and one on the ion; three frames in which the ion
  // moves by (+-1, 0, +-2) about its start and the water stays.
  topt.num_elem_rmsd = 3;
  topt.ntab_elem_rmsd.allocate(Range(3));
  topt.ntab_elem_rmsd(1) = 1, topt.ntab_elem_rmsd(2) = 1, topt.ntab_elem_rmsd(3) = 2;
  Array<double, 1> xm{Range(9)}, xm2{Range(9)};
  const double shift[3][3] = {{0, 0, 0}, {1, 0, 2}, {-1, 0, -2}};
  for (const auto& s : shift) {
    for (int c = 0; c < 3; ++c) x(10 + c) = pos[3][c] + s[c];
    xdeviation(topt, top, arr, true, 6, 6, x, xm, xm2);
  }
  const std::string frames = listing.str();
  listing.str("");
  for (int64_t k = 1; k <= xm.size(); ++k) {
    xm(k) /= 3.0;
    const double v = xm2(k) / 3.0 - xm(k) * xm(k);
    xm2(k) = v > 0.0 ? std::sqrt(v) : 0.0;
  }
  xdeviation(topt, top, arr, false, 6, 6, x, xm, xm2);
  const std::string report = listing.str();
  // The water's plain (unweighted) centre.
  const double cx = (pos[0][0] + pos[1][0] + pos[2][0]) / 3.0;
  EXPECT_NEAR(value_after(frames, "  WAT  "), cx, 5e-6);
  // Both water elements print the same line.
  const size_t w1 = report.find("      WAT  ");
  const size_t w2 = report.find("      WAT  ", w1 + 1);
  ASSERT_NE(w2, std::string::npos);
  EXPECT_EQ(report.substr(w1, 130), report.substr(w2, 130));
  // The ion: spreads sqrt(2/3) and 2 sqrt(2/3) along x and z, 0 along y, so the volume
  // is 0; and the line of the ion holds its mean position.
  const size_t ion = report.find("      ION  ");
  ASSERT_NE(ion, std::string::npos);
  std::istringstream in(report.substr(ion + 11));
  double v[7];
  for (double& e : v) in >> e;
  EXPECT_NEAR(v[0], 5.0, 5e-6);
  EXPECT_NEAR(v[3], std::sqrt(2.0 / 3.0), 5e-6);
  EXPECT_NEAR(v[5], 2.0 * std::sqrt(2.0 / 3.0), 5e-6);
  EXPECT_NEAR(v[6], 0.0, 5e-6);
  EXPECT_NE(report.find(std::string(80, '-')), std::string::npos);
  // A volume of a non-flat spread, by hand: dx = 1, dy = 2, dz = 3 gives 8 pi.
  Array<double, 1> mean{Range(9)}, spread{Range(9)};
  for (int64_t k = 1; k <= 9; ++k) spread(k) = double((k - 1) % 3 + 1);
  listing.str("");
  xdeviation(topt, top, arr, false, 6, 6, x, mean, spread);
  const std::string hand = listing.str();
  std::istringstream h(hand.substr(hand.find("      ION  ") + 11));
  for (double& e : v) h >> e;
  EXPECT_NEAR(v[6], 8.0 * M_PI, 5e-6);
  // An element on an empty group is refused.
  top.nlist_seg_ftor(0, 2) = 0;
  EXPECT_THROW(xdeviation(topt, top, arr, true, 6, 6, x, xm, xm2), run_stopped);
}

}  // namespace
}  // namespace quendar
