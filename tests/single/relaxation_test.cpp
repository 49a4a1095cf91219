// Relaxation at constant temperature and the quenched dynamics, on the water
// hexamer of the dynamics fixture (flexible waters, fixed charges).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../dynamics/md_fixture.hpp"
#include "support/energy.hpp"
#include "analysis_section.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/velocities.hpp"
#include "input/parameter_file.hpp"
#include "output/lab_frame.hpp"
#include "single/optimise.hpp"
#include "single/relaxation.hpp"
#include "state/constants.hpp"
#include "support/superposition.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {
namespace {

// The relaxation section: total and first-stage lengths in hundreds of steps, then
// the quench, optimisation and vibration switches.
std::string relaxation_section(int32_t total, int32_t first, bool quench, bool opt, bool vib,
                               bool nbody = false) {
  auto yes = [](bool b) { return b ? "Yes" : "No"; };
  std::ostringstream s;
  s << "------------------------------\n|   Options relaxation  |\n------------------------------\n\n"
    << " Nombre de pas (centaines)             : " << total << "\n"
    << " Premiere phase (centaines)            : " << first << "\n"
    << " inutilise                             : 0\n inutilise                             : 0\n"
    << " inutilise                             : 0.\n"
    << " Decomposition N corps                 : " << yes(nbody) << "\n"
    << " Trempe                                : " << yes(quench) << "\n"
    << " Optimisation                          : " << yes(opt) << "\n"
    << " Vibrations                            : " << yes(vib) << "\n\n";
  return s.str();
}

// The optimisation section: 10 steepest-descent steps, then conjugate gradients
// until the gradient measure is below 1e-4 kcal/mol/Å.
const char* const optimisation_section =
    "----------------------------\n|   Options optimisation   |\n----------------------------\n\n"
    " Line search on the gradient           : 0\n Convergence exponent                  : 4\n"
    " Correction                            : non\n Report interval                       : 20\n"
    " Steepest-descent steps                : 10\n Conjugate-gradient steps              : 400\n\n";

size_t count(const std::string& s, const std::string& key) {
  size_t n = 0;
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + key.size())) ++n;
  return n;
}

// Progress lines of a quench: steps, potential and kinetic energies, temperature,
// their difference.
struct Progress {
  int32_t ni;
  double etot, ecin, tcin, esum;
};
std::vector<Progress> progress_lines(const std::string& s) {
  std::vector<Progress> v;
  for (const std::string& l : lines_of(s)) {
    if (l.size() != 62) continue;
    std::istringstream in(l);
    Progress q{};
    if (in >> q.ni >> q.etot >> q.ecin >> q.tcin >> q.esum) v.push_back(q);
  }
  return v;
}

class RelaxationTest : public MdTest {
 protected:
  std::ostringstream listing_stream;

  // A 40-step Nose-Hoover run at 300 K: its last positions and momenta are the
  // thermalised start of the quenches; the listing unit then writes into
  // listing_stream.
  void thermalise() {
    MdRun r;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.nstepd = 40;
    r.nout = 10;
    ASSERT_EQ(run(r), 0) << listing;
    io::set_listing(&listing_stream);
  }
  void use_work(const char* code) {
    p.cwork = code;
    set_work_types(p);
  }
  // The coordinate origin of the hexamer's topology header (its first word).
  void set_origin(const std::string& corig) {
    const fs::path sle = tmp / "w" / "hexamer.sle";
    std::ifstream in(sle);
    std::stringstream s;
    s << in.rdbuf();
    in.close();
    std::string text = s.str();
    const size_t line2 = text.find('\n') + 1;
    text.replace(line2, 3, (corig + "   ").substr(0, 3));
    std::ofstream(sle) << text;
  }
  // Runs "rel" on the hexamer; returns the exit status.
  int relax(MdRun& r, const std::string& relaxation, const std::string& factor = "100") {
    r.work = "rel";
    r.sections = relaxation + optimisation_section + analysis_section(factor);
    return run(r);
  }
  double energy(Array<double>& x) {
    Array<double> g(Range(x.lbound(), x.ubound()));
    double e = 0.0;
    e = fresh_energy(p, x, g);
    return e;
  }
  double temperature(const Array<double>& pt) {
    double ecin = 0.0, tcin = 0.0;
    tempc(p, p.ndfc, constants::kinetic, p.cmatom.data(), pt.data(), ecin, tcin);
    return tcin;
  }
};

TEST_F(RelaxationTest, QuenchReachesAMinimumAndKeepsItsDamping) {
  thermalise();
  const Array<double> x0 = p.g_x, pt0 = p.g_pt;
  const double t0 = temperature(pt0);
  Array<double> xs = x0;
  const double e0 = energy(xs);
  double k0 = 0.0, t_unused = 0.0;
  tempc(p, p.ndfc, constants::kinetic, p.cmatom.data(), pt0.data(), k0, t_unused);
  ASSERT_GT(t0, 100.0);  // a thermalised start, not a cold one
  p.nout = 1;            // one progress line per segment
  for (double ckvit : {0.01, 0.5}) {
    SCOPED_TRACE(ckvit);
    use_work("rel");
    p.rflo = true;
    p.ckvit = ckvit;
    Array<double> x = x0, pt = pt0;
    listing_stream.str("");
    double tinit = 0.0, emin = 0.0, esum = 0.0;
    EXPECT_TRUE(prodis(p, x, pt, 0, tinit, emin, esum));
    EXPECT_EQ(p.ckvit, ckvit);
    EXPECT_EQ(p.mordre, 1);
    EXPECT_NEAR(tinit, t0, 1e-9 * t0);
    EXPECT_TRUE(p.tcin < 0.1 || p.ecin < 0.1) << p.tcin << " " << p.ecin;
    const auto rows = progress_lines(listing_stream.str());
    ASSERT_GE(rows.size(), 2u) << listing_stream.str();
    // Damped dynamics only loses energy: the total energy of every segment is at
    // most that of the one before (each total is printed to 1e-4 kcal/mol in two
    // parts, so two totals may differ by 2e-4 from rounding alone).
    double before = e0 + k0;
    for (const Progress& q : rows) {
      EXPECT_LE(q.etot + q.ecin, before + 2e-4) << q.ni;
      before = q.etot + q.ecin;
    }
    // Strong damping: each segment takes most of the kinetic energy away, and the
    // schedule that raises it below 10, 5 and 1 K never reverses the momenta, so the
    // temperature stays under the start one (printed to 0.01 K). Weak damping lets
    // the potential energy of the start turn into motion for a few steps first.
    if (ckvit > 0.25) {
      for (const Progress& q : rows) EXPECT_LE(q.tcin, t0 + 0.01) << q.ni;
    }
    EXPECT_LT(rows.back().ni, 30000);
    // An optimisation from the returned structure never raises its energy. The
    // quench stops once the kinetic energy is below 0.1 kcal/mol (about 2 K for the
    // 48 degrees of freedom here) or the temperature below 0.1 K, so it leaves the
    // structure near a minimum, not at it: what the optimisation still gains is
    // recorded, not bounded.
    EXPECT_DOUBLE_EQ(emin, esum + p.ecin);
    {
      use_work("opt");
      p.nsteep = 10, p.nconj = 400, p.ncong = 4, p.naffi = 20;
      Array<double> g(Range(x.lbound(), x.ubound()));
      double eopt = 0.0;
      congra(p, x, g, eopt);
      EXPECT_LE(eopt, emin + 1e-6);
      RecordProperty(ckvit < 0.1 ? "gain_weak" : "gain_strong", std::to_string(emin - eopt));
    }
  }
}

// A start below 1 K takes the strongest damping at once: 8 times 0.5 would be a
// factor 1 - 4 = -3 on the momenta, which the schedule holds at 0 (momenta stopped).
TEST_F(RelaxationTest, ColdQuenchIsNeverAmplified) {
  thermalise();
  use_work("rel");
  p.rflo = true;
  p.nout = 1;
  Array<double> x = p.g_x, pt = p.g_pt;
  const double scale = std::sqrt(0.5 / temperature(pt));
  for (double& v : pt) v *= scale;
  for (double ckvit : {0.3, 0.5}) {
    SCOPED_TRACE(ckvit);
    p.ckvit = ckvit;
    Array<double> xc = x, ptc = pt;
    listing_stream.str("");
    double tinit = 0.0, emin = 0.0, esum = 0.0;
    EXPECT_TRUE(prodis(p, xc, ptc, 0, tinit, emin, esum));
    EXPECT_NEAR(tinit, 0.5, 1e-9);
    EXPECT_EQ(p.ckvit, ckvit);
    const auto rows = progress_lines(listing_stream.str());
    ASSERT_FALSE(rows.empty());
    // The potential energy of the start may heat the structure a little before the
    // damping wins; a reversed momentum would grow without bound instead.
    for (const Progress& q : rows) EXPECT_LT(q.tcin, 50.0) << q.ni;
    EXPECT_LT(rows.back().ni, 30000);
  }
}

TEST_F(RelaxationTest, QuenchOfAStoredFrameKeepsTheLowerEnergy) {
  thermalise();
  use_work("QUD");
  p.rflo = false;
  p.nout = 1;
  p.ckvit = 0.05;
  Array<double> x = p.g_x, pt = p.g_pt;
  const double e_start = energy(x);
  double tinit = 0.0, emin = 0.0, esum = 0.0;
  prodis(p, x, pt, 7, tinit, emin, esum);
  EXPECT_EQ(p.ckvit, 0.05);
  // The header names the frame and its incoming temperature.
  const std::string head = listing_stream.str().substr(0, 60);
  EXPECT_NE(head.find(" Iteration        7"), std::string::npos) << head;
  const double e_end = energy(x);
  EXPECT_DOUBLE_EQ(emin, std::min(e_start, e_end));
  EXPECT_LE(emin, e_start);

  // Momenta at rest: the first segment leaves less than 0.1 kcal/mol and ends it
  // (one progress line and its repeat at the end).
  listing_stream.str("");
  pt.fill(0.0);
  prodis(p, x, pt, 8, tinit, emin, esum);
  EXPECT_EQ(tinit, 0.0);
  const auto rows = progress_lines(listing_stream.str());
  ASSERT_EQ(rows.size(), 2u) << listing_stream.str();
  EXPECT_EQ(rows[0].ni, p.npasdyn);

  // A flooding run's quench prints nothing.
  listing_stream.str("");
  p.cwork1 = "flo";
  set_work_types(p);
  prodis(p, x, pt, 9, tinit, emin, esum);
  EXPECT_EQ(listing_stream.str(), "");
}

TEST_F(RelaxationTest, SegmentStartRescalesExactlyToTheTarget) {
  thermalise();
  use_work("rel");
  p.rflo = false;
  // A step of zero length leaves the momenta as the segment start made them.
  p.dt = 0.0;
  p.dtc = 0.0;
  Array<double> x = p.g_x, pt = p.g_pt;
  const Themes t(p);
  Integrator in(p, run_plan(t.fopt, t.eopt));
  for (double target : {300.0, 12.5, 1000.0}) {
    double e = 0.0;
    in.step(x, pt, e, target);
    // Kinetic temperature of the rescaled momenta: round-off of a sum over 54
    // components only.
    EXPECT_NEAR(temperature(pt), target, 1e-10 * target);
  }
}


TEST_F(RelaxationTest, RelaxQuenchOptimiseWritesTheRelaxedStructure) {
  MdRun r;
  r.nout = 50;
  ASSERT_EQ(relax(r, relaxation_section(1, 0, true, true, false)), 0) << listing;
  EXPECT_EQ(count(listing, "Relaxation at constant temperature"), 1u);
  EXPECT_EQ(count(listing, "Constraining atom positions"), 0u);
  EXPECT_EQ(count(listing, "No contrain applied"), 1u);
  EXPECT_EQ(count(listing, "Quenching last structure"), 1u);
  EXPECT_EQ(count(listing, "Elimination de l energie cinetique par quenching"), 1u);
  EXPECT_EQ(count(listing, "Optimized structure"), 1u);
  EXPECT_EQ(count(listing, "Analysis final data"), 1u);

  std::ifstream f(tmp / "w" / "hexamer_rel.xyz");
  std::vector<std::string> rows;
  for (std::string l; std::getline(f, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), static_cast<size_t>(p.natc) + 1);
  // The energy line carries the final energy that the report printed last.
  const size_t at = listing.rfind("  Total energy               :  ");
  ASSERT_NE(at, std::string::npos);
  const double printed = std::stod(listing.substr(at + 33, 27));
  ASSERT_EQ(rows[0].substr(0, 16), " Relaxed energy ");
  EXPECT_NEAR(std::stod(rows[0].substr(16, 10)), printed, 0.005 + 1e-9);
  EXPECT_EQ(rows[0].substr(26), " kcal/mol");
  // Laboratory positions of the returned structure, to the four printed decimals.
  for (int32_t i = 1; i <= p.natc; ++i) {
    const int32_t n = p.neq(i);
    const auto lab = lab_position(p, p.g_x.data() + 3 * (n - 1));
    std::istringstream in(rows[static_cast<size_t>(i)]);
    int32_t z = 0;
    double c[3];
    in >> z >> c[0] >> c[1] >> c[2];
    EXPECT_EQ(z, p.matom(n)) << i;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], lab[static_cast<size_t>(k)], 5e-5 + 1e-9) << i << " " << k;
  }
  // The switches of the stages are back.
  EXPECT_EQ(p.cwork, "rel");
  EXPECT_FALSE(p.clim1);
  EXPECT_FALSE(p.cdyn);
}

// The RMSD to the start structure (every atom selected) in the reports of the stages
// and after the final optimisation: the last value is the superposition of the final
// structure on the start one.
TEST_F(RelaxationTest, RmsdMonitorFollowsTheRelaxation) {
  MdRun r;
  r.nout = 50;
  r.work = "rel";
  std::string analysis = analysis_section("100");
  const std::string off = "   - RMS                             : No\n   - atomes           : CA,CB N\n   - residus          : 12 - 40";
  ASSERT_NE(analysis.find(off), std::string::npos);
  analysis.replace(analysis.find(off), off.size(),
                   "   - RMS                             : Yes\n   - atomes           : all\n   - residus          : 1 - 6");
  r.sections = relaxation_section(1, 0, true, true, false) + optimisation_section + analysis;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(listing.find("rmsdyn) not available"), std::string::npos);
  EXPECT_GE(count(listing, "RMSD computation : "), 2u);
  const size_t at = listing.rfind(" RMSD all atoms initial/final : ");
  ASSERT_NE(at, std::string::npos) << listing;
  const double printed = std::stod(listing.substr(at + 32, 8));
  // Independent optimal superposition of the final atoms on the reference; the fit
  // stops within 0.001 Å above it, the line prints four decimals.
  ASSERT_EQ(p.natrms, p.nato);
  std::vector<std::array<double, 3>> ref(size_t(p.nato)), now(size_t(p.nato));
  for (int32_t i = 1; i <= p.nato; ++i)
    for (int k = 0; k < 3; ++k) {
      ref[size_t(i - 1)][size_t(k)] = p.xirms(3 * i - 2 + k);
      now[size_t(i - 1)][size_t(k)] = p.g_x(3 * i - 2 + k);
    }
  std::vector<double> w(size_t(p.nato), 1.0);
  std::vector<std::array<double, 3>> mirror = now;
  for (auto& v : mirror) v[0] = -v[0];
  const double best = std::sqrt(std::max(std::min(optimal(w, ref, now).sum, optimal(w, ref, mirror).sum), 0.0) / p.nato);
  EXPECT_GT(printed, 0.0);
  EXPECT_GE(printed, best - 5e-5 - 1e-9);
  EXPECT_LE(printed, best + 1e-3 + 5e-5);
}

// The RMSD monitor of a dynamics measures the structure where it is: the run with the
// monitor is the run without it, bit for bit, and its last report line is the
// superposition of the final structure on the start one (two printed decimals).
TEST_F(RelaxationTest, DynamicsRmsdMonitorLeavesTheRunAsItIs) {
  MdRun r;
  r.work = "dyT";
  r.ensemble = "NVT";
  r.nstepd = 40;
  r.ntherm = 0;
  r.nout = 10;
  ASSERT_EQ(run(r), 0) << listing;
  const Array<double> plain = p.g_x;
  std::string analysis = analysis_section("100");
  const std::string off = "   - RMS                             : No\n   - atomes           : CA,CB N";
  analysis.replace(analysis.find(off), off.size(), "   - RMS                             : Yes\n   - atomes           : all");
  r.sections = analysis;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(listing.find("not available in this build"), std::string::npos) << listing;
  for (int32_t i = 1; i <= 3 * p.natc; ++i) ASSERT_EQ(p.g_x(i), plain(i)) << i;
  const size_t at = listing.rfind("RMSD computation : ");
  ASSERT_NE(at, std::string::npos) << listing;
  EXPECT_EQ(count(listing, "RMSD computation : "), 4u);
  std::vector<std::array<double, 3>> ref(size_t(p.nato)), now(size_t(p.nato));
  for (int32_t i = 1; i <= p.nato; ++i)
    for (int k = 0; k < 3; ++k) {
      ref[size_t(i - 1)][size_t(k)] = p.xirms(3 * i - 2 + k);
      now[size_t(i - 1)][size_t(k)] = p.g_x(3 * i - 2 + k);
    }
  std::vector<std::array<double, 3>> mirror = now;
  for (auto& v : mirror) v[0] = -v[0];
  const std::vector<double> w(size_t(p.nato), 1.0);
  const double best = std::sqrt(std::max(std::min(optimal(w, ref, now).sum, optimal(w, ref, mirror).sum), 0.0) / p.nato);
  EXPECT_NEAR(std::stod(listing.substr(at + 19, 8)), best, 0.005 + 1e-3);
}

TEST_F(RelaxationTest, ConstraintsHoldInTheSecondStage) {
  MdRun r;
  r.rattle = true;
  r.nout = 100;
  ASSERT_EQ(relax(r, relaxation_section(2, 1, false, false, false)), 0) << listing;
  EXPECT_EQ(count(listing, "Constraining atom positions"), 1u);
  EXPECT_EQ(count(listing, "No contrain applied"), 1u);
  ASSERT_GT(p.nrat, 0);
  ASSERT_GT(p.grp_nb_tot, 0);
  EXPECT_TRUE(p.crattle);
  // The second stage ran 100 steps (its count starts again at 0).
  EXPECT_EQ(p.nitdyn, 100);
  // Each constrained distance squared within the RATTLE criterion of its target
  // (the position sweeps stop at that criterion; the final frame change adds
  // round-off only).
  for (int32_t k = 1; k <= p.nrat; ++k) {
    const double* a = p.g_x.data() + 3 * (p.krat1(k) - 1);
    const double* b = p.g_x.data() + 3 * (p.krat2(k) - 1);
    const double d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    EXPECT_LE(std::abs(d2 - p.drat(k)), p.crit_rattle + 1e-12) << k;
  }
}

// Segments of three steps (three outer steps of the thermostat loop): a stage of
// 100 steps runs 34 whole segments, 102 steps; the second stage starts at step 101.
TEST_F(RelaxationTest, StageNotAMultipleOfTheSegmentRunsItsLastSegmentWhole) {
  MdRun r;
  r.coupling = "15 mts";
  r.nout = 100;
  ASSERT_EQ(relax(r, relaxation_section(2, 1, false, false, false)), 0) << listing;
  ASSERT_EQ(p.npasdyn, 3);
  EXPECT_EQ(p.nitdyn, 102);
  // One report per stage, at 99 steps (the report interval is taken down to a
  // multiple of the segment).
  EXPECT_EQ(count(listing, "  Iteration :         99"), 2u);
}

TEST_F(RelaxationTest, StageLengthsAndWhatIsWritten) {
  struct Case {
    int32_t total, first;
    bool opt, vib;
    const char* corig;
    size_t constraining, free;
    bool mol, pdb;
  };
  const Case cases[] = {
      // Only a first stage: the constraints stay off throughout.
      {1, 1, false, false, "xyz", 1, 0, true, false},
      {1, 3, false, false, "pdb", 1, 0, false, true},
      // No dynamics at all; vibrations without the optimisation are not run.
      {0, 0, false, true, "none", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.first) + " " + c.corig);
    for (const char* f : {"hexamer.mol", "hexamer_rel.pdb", "hexamer_rel.xyz"}) fs::remove(tmp / "w" / f);
    set_origin(c.corig);
    MdRun r;
    r.nout = 100;
    ASSERT_EQ(relax(r, relaxation_section(c.total, c.first, false, c.opt, c.vib)), 0) << listing;
    EXPECT_EQ(count(listing, "Constraining atom positions"), c.constraining);
    EXPECT_EQ(count(listing, "No contrain applied"), c.free);
    EXPECT_EQ(count(listing, "Frequences de vibrations en cm-1"), 0u);
    EXPECT_EQ(fs::exists(tmp / "w" / "hexamer.mol"), c.mol);
    EXPECT_EQ(fs::exists(tmp / "w" / "hexamer_rel.pdb"), c.pdb);
    EXPECT_TRUE(fs::exists(tmp / "w" / "hexamer_rel.xyz"));
    // Without dynamics nothing moves: the relaxed file holds the positions of the
    // structure file (the final principal-axes frame keeps the laboratory one), to
    // the four printed decimals.
    if (c.total == 0) {
      std::ifstream start(tmp / "w" / "hexamer.xyz"), relaxed(tmp / "w" / "hexamer_rel.xyz");
      std::string a, b;
      std::getline(start, a);
      std::getline(relaxed, b);
      for (int32_t i = 1; i <= p.natc; ++i) {
        ASSERT_TRUE(std::getline(start, a) && std::getline(relaxed, b));
        std::istringstream sa(a), sb(b);
        std::string name;
        int32_t z = 0;
        double ca[3], cb[3];
        sa >> name >> ca[0] >> ca[1] >> ca[2];
        sb >> z >> cb[0] >> cb[1] >> cb[2];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(cb[k], ca[k], 5e-5 + 1e-9) << i << " " << k;
      }
    }
  }
}

TEST_F(RelaxationTest, NoDynamicsThenOptimisationIsAPlainOptimisation) {
  MdRun r;
  ASSERT_EQ(relax(r, relaxation_section(0, 0, false, true, false)), 0) << listing;
  const size_t at = listing.rfind("  Total energy               :  ");
  ASSERT_NE(at, std::string::npos);
  const std::string relaxed = listing.substr(at + 33, 27);
  EXPECT_EQ(count(listing, "Optimized structure"), 1u);
  r.work = "opt";
  r.sections = optimisation_section;
  ASSERT_EQ(run(r), 0) << listing;
  const size_t at2 = listing.rfind("  Total energy               :  ");
  ASSERT_NE(at2, std::string::npos);
  EXPECT_EQ(listing.substr(at2 + 33, 27), relaxed);
}

TEST_F(RelaxationTest, QuenchNeedsADampingFactor) {
  // The parameter file is refused before any structure: the message goes to
  // standard error alone.
  auto refused = [&](MdRun& r, const std::string& relaxation, const std::string& factor) {
    ::testing::internal::CaptureStderr();
    const int status = relax(r, relaxation, factor);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << factor;
    return out;
  };
  for (const char* factor : {"0", "1000", "-5", "2500"}) {
    MdRun r;
    EXPECT_NE(refused(r, relaxation_section(0, 0, true, false, false), factor).find("needs facteur de vitesse"),
              std::string::npos)
        << factor;
  }
  // Without the quench the factor is not used.
  MdRun r;
  EXPECT_EQ(relax(r, relaxation_section(0, 0, false, false, false), "0"), 0) << listing;
  r.temperature = -1.0;
  EXPECT_NE(refused(r, relaxation_section(0, 0, false, false, false), "100").find("outside 0 .. 100000 K"),
            std::string::npos);
  // A length below 0 would run another number of steps than asked (a first phase of
  // -1 ran 300 of 200): refused with the file and the line.
  const struct {
    int32_t total, first;
    const char* message;
  } lengths[] = {
      {-1, 0, " Options relaxation : Nombre de pas (centaines) -1 outside its range, 0 or above (donnee line "},
      {2, -1, " Options relaxation : Premiere phase (centaines) -1 outside its range, 0 or above (donnee line "},
      {2, -100000, " Options relaxation : Premiere phase (centaines) -100000 outside its range, 0 or above (donnee line "},
  };
  for (const auto& c : lengths) {
    MdRun q;
    EXPECT_NE(refused(q, relaxation_section(c.total, c.first, false, false, false), "100").find(c.message),
              std::string::npos)
        << c.message;
  }
}

// The report's share of time in the energy is a share of its own period: at most
// 100 %, never a field of asterisks, over a relaxation of 1200 steps.
TEST_F(RelaxationTest, EnergyShareOfEveryReportIsAPercentage) {
  MdRun r;
  r.nout = 100;
  ASSERT_EQ(relax(r, relaxation_section(12, 6, false, false, false)), 0) << listing;
  const auto rates = lines_with(listing, "   Rate : ");
  ASSERT_EQ(rates.size(), 12u) << listing;
  for (const std::string& l : rates) {
    const size_t at = l.find("Etot : ");
    ASSERT_NE(at, std::string::npos) << l;
    const double share = std::stod(l.substr(at + 7));
    EXPECT_GE(share, 0.0) << l;
    EXPECT_LE(share, 100.0) << l;
  }
}

// The example of the README: the relaxation of the example hexamer run by the
// program on copies of its inputs.
TEST(RelaxationExample, RelaxQuenchAndOptimiseTheExampleHexamer) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_relax_example_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "work");
  const fs::path ex = fs::path(QUENDAR_SOURCE_DIR) / "examples";
  fs::copy(ex / "ff", dir / "ff", fs::copy_options::recursive);
  fs::copy_file(ex / "relax_hexamer", dir / "relax_hexamer");
  for (const char* e : {".sle", ".xyz"})
    fs::copy_file(ex / "work" / (std::string("water_hexamer") + e), dir / "work" / (std::string("water_hexamer") + e));
  const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=2 '" QUENDAR_EXE "' relax_hexamer > exe.out 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  std::ifstream f(dir / "work" / "water_hexamer.out");
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string s = ss.str();
  for (const char* title : {"Relaxation at constant temperature", "Constraining atom positions", "No contrain applied",
                            "Quenching last structure", "Optimized structure", "Analysis final data"})
    EXPECT_EQ(count(s, title), 1u) << title;
  // The quench ended cold, not at its step cap.
  EXPECT_EQ(count(s, "before cooling down"), 0u);
  const auto rows = progress_lines(s);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.back().tcin < 0.1 || rows.back().ecin < 0.1);
  std::ifstream xyz(dir / "work" / "water_hexamer_rel.xyz");
  std::vector<std::string> lines;
  for (std::string l; std::getline(xyz, l);) lines.push_back(l);
  EXPECT_EQ(lines.size(), 19u);  // the energy line and 18 atoms
  EXPECT_TRUE(fs::exists(dir / "work" / "water_hexamer.mol"));

  // The relaxation and its quench give the same structure with one and with three
  // threads, to the printed decimals (the sums of the energy terms differ in
  // their last bits only). The optimisation is left out: the example's stops at
  // its step cap on a flat surface, where such bits move the end point.
  std::ifstream in(dir / "relax_hexamer");
  std::stringstream text;
  text << in.rdbuf();
  std::string donnee = text.str();
  const std::string opt = " Optimisation                          : Yes";
  donnee.replace(donnee.find(opt), opt.size(), " Optimisation                          : No");
  std::ofstream(dir / "relax_quench") << donnee;
  std::string files[2];
  for (int k = 0; k < 2; ++k) {
    const std::string threads = k == 0 ? "1" : "3";
    const std::string c = "cd '" + dir.string() + "' && OMP_DYNAMIC=false OMP_NUM_THREADS=" + threads + " '" QUENDAR_EXE
                          "' relax_quench > exe.out 2>&1";
    ASSERT_EQ(std::system(c.c_str()), 0) << threads;
    std::ifstream r(dir / "work" / "water_hexamer_rel.xyz");
    std::stringstream t;
    t << r.rdbuf();
    files[k] = t.str();
  }
  EXPECT_EQ(files[0], files[1]);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quendar::test
