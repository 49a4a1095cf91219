// Polarizable water in a periodic box, end to end through the quendar executable:
// 64 flexible tippp waters (charges and saturating induced dipoles on every atom)
// under particle-mesh Ewald for the charges and the dipoles. The conserved energy of
// NVE and its dt² scaling, the Nosé–Hoover chain's mean temperature against its
// target, and restarts of the chain and of the chain with barostat from the text and the
// binary restart file, which continue the uninterrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "base/fixture.hpp"
#include "driver/box_runs.hpp"

namespace quendar::test {
namespace {

const fs::path kData = fs::path(QUENDAR_TEST_DATA) / "periodic";

// The box: 64 waters in a 12.43 Å cube (0.997 g/cm³), relaxed at 300 K; the
// real-space cut-off shrinks to what the box allows (5.4 Å), dipoles converged to
// 1e-8 D at every step.
MdRun box_run() { return polarizable_box("tippp64"); }

// The box under the chain with barostat at 1 atm, 1 fs steps: thermostat time 200 fs
// (the shortest the chain with barostat takes), barostat time 200 fs.
MdRun barostat_run() {
  MdRun r = box_run();
  r.work = "dyT";
  r.ensemble = "NHP";
  r.dt_inner = r.dt_main = 1.0;
  r.coupling = "200 none";
  r.barostat = 200.0;
  return r;
}

// What the periodic report prints at one report step.
struct Report {
  int64_t step = 0;
  double temp = 0.0, pres = 0.0, vol = 0.0, etot = 0.0;
};

double after(const std::string& text, size_t from, const std::string& label) {
  const size_t p = text.find(label, from);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

std::vector<Report> reports(const std::string& listing) {
  std::vector<Report> r;
  const std::string head = "  Iteration :";
  for (size_t p = listing.find(head); p != std::string::npos; p = listing.find(head, p + 1)) {
    const size_t at = listing.find("Instantaneous values", p);
    if (at == std::string::npos) break;
    Report x;
    x.step = static_cast<int64_t>(after(listing, p, head));
    x.temp = after(listing, at, "Temp :");
    x.pres = after(listing, at, "Pres :");
    x.vol = after(listing, at, "Vol  :");
    x.etot = after(listing, at, "Etot :");
    r.push_back(x);
  }
  return r;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

// rms of the residuals of the least-squares line through (k, v_k): the fluctuation
// with a slow drift taken out.
double rms_about_line(const std::vector<double>& v) {
  const double n = v.size(), km = (n - 1) / 2.0, vm = mean(v);
  double skk = 0.0, skv = 0.0;
  for (size_t k = 0; k < v.size(); ++k) {
    skk += (k - km) * (k - km);
    skv += (k - km) * (v[k] - vm);
  }
  const double b = skv / skk;
  double r2 = 0.0;
  for (size_t k = 0; k < v.size(); ++k) r2 += std::pow(v[k] - vm - b * (k - km), 2);
  return std::sqrt(r2 / n);
}

// Mean and its standard error from nb block means.
struct Estimate {
  double mean = 0.0, se = 0.0;
};
Estimate block_mean(const std::vector<double>& v, int32_t nb) {
  const size_t len = v.size() / nb;
  std::vector<double> b;
  for (int32_t k = 0; k < nb; ++k) b.push_back(std::accumulate(v.begin() + k * len, v.begin() + (k + 1) * len, 0.0) / len);
  Estimate e;
  e.mean = mean(b);
  double var = 0.0;
  for (double x : b) var += (x - e.mean) * (x - e.mean);
  e.se = std::sqrt(var / (nb - 1) / nb);
  return e;
}

class PolarizableBoxExe : public ::testing::Test {
 protected:
  fs::path tmp;
  void SetUp() override {
    tmp = fs::temp_directory_path() / ("quendar_polbox_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp);
    fs::create_directories(tmp / "w");
    for (const char* n : {"tippp64", "tippp64_npt"})
      for (const char* e : {".sle", ".xyz"}) fs::copy_file(kData / (std::string(n) + e), tmp / "w" / (std::string(n) + e));
  }
  void TearDown() override { fs::remove_all(tmp); }

  static std::string read(const fs::path& f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs the executable on the parameter file of r; the listing is w/<structure>.out.
  int run_exe(const MdRun& r, std::string& listing) {
    const int status = run_quendar(tmp, r);
    listing = read(tmp / "w" / (r.structure + ".out"));
    return status;
  }
};

TEST_F(PolarizableBoxExe, NveFluctuationFallsWithTheSquareOfTheStep) {
  // 100 fs at 1 fs and the same 100 fs at 0.5 fs from the same start (the initial
  // velocities come from the same random stream), the conserved energy read at the
  // same 50 times, every 2 fs.
  double rms[2];
  for (int k = 0; k < 2; ++k) {
    MdRun r = box_run();
    r.dt_inner = r.dt_main = k == 0 ? 1.0 : 0.5;
    r.nstepd = k == 0 ? 100 : 200;
    r.nout = k == 0 ? 2 : 4;
    std::string listing;
    ASSERT_EQ(run_exe(r, listing), 0) << listing;
    const std::vector<Report> rep = reports(listing);
    ASSERT_EQ(rep.size(), 50u) << listing;
    std::vector<double> e, t;
    for (const Report& x : rep) e.push_back(x.etot), t.push_back(x.temp);
    rms[k] = rms_about_line(e);
    // The box holds together. One sample spreads by T sqrt(2/N_f) = 18 K about the
    // target, so 400 K lies more than five spreads above it, while a hydrogen falling
    // into a neighbouring oxygen heats the box by hundreds of kelvin within 100 fs.
    EXPECT_LT(*std::max_element(t.begin(), t.end()), 400.0);
  }
  // The Verlet shadow-energy fluctuation goes as dt²: ratio 4. 3..5 allows for the
  // higher orders and for the trajectories parting over 100 fs; the energies are
  // printed to 0.01 kcal/mol, a rounding of 0.003 rms, well below the 0.5 fs value.
  EXPECT_GT(rms[0] / rms[1], 3.0) << rms[0] << " " << rms[1];
  EXPECT_LT(rms[0] / rms[1], 5.0) << rms[0] << " " << rms[1];
  // A usable step keeps the fluctuation below 1 % of the kinetic energy, N_f kT/2 =
  // 573 × 0.596 / 2 = 171 kcal/mol.
  EXPECT_LT(rms[0], 1.71);
}

TEST_F(PolarizableBoxExe, NoseHooverChainHoldsTheTargetTemperature) {
  // 300 fs of 1 fs steps under a chain of three with a coupling time of 25 fs.
  MdRun r = box_run();
  r.work = "dyT";
  r.ensemble = "NVT";
  r.dt_inner = r.dt_main = 1.0;
  r.coupling = "25 none";
  r.nstepd = 300;
  r.nout = 2;
  std::string listing;
  ASSERT_EQ(run_exe(r, listing), 0) << listing;
  EXPECT_NE(listing.find("NVT molecular dynamics"), std::string::npos);
  const std::vector<Report> rep = reports(listing);
  ASSERT_EQ(rep.size(), 150u);
  // The first 50 fs are left to the chain to take hold; ten blocks of 25 fs (one
  // coupling time each, close to independent) give the standard error.
  std::vector<double> t, e;
  for (size_t k = 25; k < rep.size(); ++k) t.push_back(rep[k].temp), e.push_back(rep[k].etot);
  const Estimate m = block_mean(t, 10);
  EXPECT_NEAR(m.mean, 300.0, 3.0 * m.se) << "standard error " << m.se;
  // The bound means something: one sample spreads by T sqrt(2/N_f) = 18 K and the
  // 250 fs hold about ten coupling times, so the error is near 2 % of the target;
  // above 5 % the chain would not be mixing.
  EXPECT_LT(m.se, 15.0);
  // The chain's conserved quantity fluctuates at the level of the particles' Verlet
  // error, below 1 % of the kinetic energy.
  EXPECT_LT(rms_about_line(e), 1.71);
}


TEST_F(PolarizableBoxExe, ChainWithBarostatConservesItsQuantity) {
  // 120 fs of the chain with barostat.
  MdRun r = barostat_run();
  r.nstepd = 120;
  r.nout = 2;
  std::string listing;
  ASSERT_EQ(run_exe(r, listing), 0) << listing;
  const std::vector<Report> rep = reports(listing);
  ASSERT_EQ(rep.size(), 60u);
  std::vector<double> e, v;
  for (const Report& x : rep) e.push_back(x.etot), v.push_back(x.vol);
  // The box follows the pressure: with this short cut-off the relaxed box sits near
  // +1800 atm at this density (tests/data/periodic/README.md), so within 120 fs the
  // barostat widens it, far more than the 0.01 Å³ the listing resolves.
  EXPECT_GT(v.back(), v.front() + 1.0) << v.front() << " " << v.back();
  // The conserved quantity of the chain with barostat (particles, links, box
  // momentum and the p V work) fluctuates at the level of the particles' Verlet error,
  // below 1 % of the kinetic energy, N_f kT/2 = 171 kcal/mol.
  EXPECT_LT(rms_about_line(e), 1.71);
}

// The chain with barostat at 1 atm on a box near this model's own density there:
// tippp64_npt, the same 64 waters taken to 300 K and 1 atm off-line with this
// cut-off (5 Å), 0.95 g/cm³ at its last block (tests/data/periodic/README.md). The
// mean volume of 400 fs agrees with that of a 6 ps reference run and the mean
// pressure with its target, each within the statistical error of a 400 fs mean.
TEST_F(PolarizableBoxExe, ChainWithBarostatHoldsTheTargetPressure) {
  MdRun r = barostat_run();
  r.structure = "tippp64_npt";
  r.rlimg2 = 5.0;
  r.nstepd = 400;
  r.nout = 4;
  std::string listing;
  ASSERT_EQ(run_exe(r, listing), 0) << listing;
  const std::vector<Report> rep = reports(listing);
  ASSERT_EQ(rep.size(), 100u);
  std::vector<double> v, pres;
  for (const Report& x : rep) v.push_back(x.vol), pres.push_back(x.pres);
  // The volume stays correlated over a few hundred fs and one pressure sample
  // spreads by 5600 atm in so small a box, so blocks of this short run would
  // understate the error. It comes instead from the reference: 6 ps of this same run
  // (the same start, which does not depend on the thread count), reported every 4 fs,
  // cut into fifteen 400 fs windows. Their means spread by 128 Å³ and 224 atm (the
  // example water of the README, whose volume in so small a box with this cut-off
  // wanders between windows of 1900 and 2389 Å³); the whole run gives 2120.9 Å³
  // (0.90 g/cm³) and 59 +/- 58 atm, so the barostat holds its target.
  constexpr double v_ref = 2120.9, v_spread = 128.0, p_spread = 224.0;
  // Three spreads: 384 Å³ and 672 atm. The volume check is loose in a box this small
  // and soft; the pressure check carries the test: the box of 0.997 g/cm³ sits near
  // +1800 atm with this cut-off, more than eight pressure spreads from the target.
  EXPECT_NEAR(mean(v), v_ref, 3.0 * v_spread);
  EXPECT_NEAR(mean(pres), 1.0, 3.0 * p_spread);
}

// The last block of the text restart file.
std::vector<Stored> last_text_block(const std::string& xvg) {
  const std::vector<std::vector<Stored>> blocks = text_restart_blocks(xvg);
  return blocks.empty() ? std::vector<Stored>{} : blocks.back();
}

// The last coordinate record of the binary restart file (records framed by their
// 32-bit length): tag and step, then per particle its element (8 bits), position
// (three 32-bit reals), momentum (three 64-bit reals) and dipole (three 32-bit reals).
std::vector<Stored> last_binary_block(const std::string& bin, size_t n) {
  std::vector<Stored> block;
  size_t at = 0;
  while (at + 4 <= bin.size()) {
    uint32_t len = 0;
    std::memcpy(&len, bin.data() + at, 4);
    const char* rec = bin.data() + at + 4;
    if (at + 8 + len > bin.size()) break;
    if (len == 8 + 49 * n) {
      block.clear();
      const char* q = rec + 8;
      for (size_t i = 0; i < n; ++i, q += 49) {
        Stored s;
        float f[6];
        std::memcpy(f, q + 1, 12);
        std::memcpy(s.p, q + 13, 24);
        std::memcpy(f + 3, q + 37, 12);
        for (int c = 0; c < 3; ++c) s.x[c] = f[c], s.mu[c] = f[3 + c];
        block.push_back(s);
      }
    }
    at += 8 + len;
  }
  return block;
}

struct RestartCase {
  const char* name;
  const char* ensemble;
  int32_t noutput;  // 2 text restart, 8 binary
};

// N steps, a restart from the block of step N, N more steps, against 2N steps: the
// last blocks agree (N = 10 steps of 1 fs), with the induced dipoles, the chain and
// (NHP) the barostat and the box carried over. A restart keeps the momenta it
// restores as they are: taking the overall motion off them again moved the run by
// 7e-4 Å within two steps.
TEST_F(PolarizableBoxExe, RestartContinuesTheRun) {
  const RestartCase cases[] = {
      {"NVT text", "NVT", 2}, {"NVT binary", "NVT", 8}, {"NHP text", "NHP", 2}, {"NHP binary", "NHP", 8}};
  const int32_t n = 10;
  const size_t atoms = 192;
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* ext : {".xvg", ".xvg.bin", ".cro", ".out"}) fs::remove(tmp / "w" / (std::string("tippp64") + ext));
    MdRun r = box_run();
    r.work = "dyT";
    r.ensemble = c.ensemble;
    r.dt_inner = r.dt_main = 1.0;
    // The chain with barostat takes a thermostat time of at least 200 steps.
    r.coupling = std::string(c.ensemble) == "NHP" ? "200 none" : "25 none";
    r.barostat = 200.0;
    r.noutput = c.noutput;
    r.nout = n;
    r.nstepd = 2 * n;
    std::string listing;
    ASSERT_EQ(run_exe(r, listing), 0) << listing;
    const bool bin = c.noutput == 8;
    auto block = [&] {
      return bin ? last_binary_block(read(tmp / "w" / "tippp64.xvg.bin"), atoms)
                 : last_text_block(read(tmp / "w" / "tippp64.xvg"));
    };
    const std::vector<Stored> whole = block();
    const std::vector<Report> rw = reports(listing);
    ASSERT_EQ(whole.size(), atoms);
    ASSERT_EQ(rw.size(), 2u);
    r.restart = true;
    r.nresti = n;
    r.nstepd = n;
    ASSERT_EQ(run_exe(r, listing), 0) << listing;
    EXPECT_NE(listing.find("Restart d une dynamique a l iteration :          10"), std::string::npos) << listing;
    const std::vector<Stored> cont = block();
    const std::vector<Report> rc = reports(listing);
    ASSERT_EQ(cont.size(), atoms);
    ASSERT_EQ(rc.size(), 1u);
    EXPECT_EQ(rc.back().step, 2 * n);
    // The box: the volume printed to 0.01 Å³ (NHP: the barostat moved it).
    EXPECT_NEAR(rc.back().vol, rw.back().vol, 0.01);
    if (std::string(c.ensemble) == "NHP") {
      EXPECT_GT(std::abs(rw.back().vol - rw.front().vol), 0.01);
    }
    const double edge = std::cbrt(rw.back().vol);
    double dx = 0.0, dp = 0.0, dmu = 0.0;
    for (size_t i = 0; i < atoms; ++i)
      for (int k = 0; k < 3; ++k) {
        // Positions are compared across periodic images (a restored particle may sit
        // in another image of the box).
        const double d = cont[i].x[k] - whole[i].x[k];
        dx = std::max(dx, std::abs(d - edge * std::round(d / edge)));
        dp = std::max(dp, std::abs(cont[i].p[k] - whole[i].p[k]));
        dmu = std::max(dmu, std::abs(cont[i].mu[k] - whole[i].mu[k]));
      }
    // The restored positions carry the storage rounding, 5e-7 Å (text f16.6; binary
    // 32-bit, 4.8e-7 Å for coordinates under 16 Å). Over 10 fs a bond oscillation at
    // most doubles it and the chaotic parting of the trajectories, which takes
    // e-folds of tens of femtoseconds, less than triples it: 3e-6 Å, and both blocks
    // are rounded again, 5e-6 Å.
    EXPECT_LT(dx, 5e-6);
    // Momenta: a position error δx in a bond of frequency ω = 0.7 /fs moves a hydrogen
    // at ω δx, 2e-6 amu Å/fs at the 3e-6 Å above (binary momenta are stored exactly,
    // text to 5e-13).
    EXPECT_LT(dp, 5e-6);
    // The dipoles solved at step 2N agree to their storage rounding (text f10.5,
    // 5e-6 e Å on each block); the position errors move them by α ∂E/∂x δx, below
    // 1e-7 e Å.
    EXPECT_LT(dmu, 1.1e-5);
    std::printf("%s: positions %.3g momenta %.3g dipoles %.3g\n", c.name, dx, dp, dmu);
  }
}

}  // namespace
}  // namespace quendar::test
