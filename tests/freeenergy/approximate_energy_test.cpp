// The approximate energy at a coupling value: the terms that touch the alchemical
// sites alone, compared through their differences with the full energy of the same
// record, and the state the sampling step leaves after such evaluations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "driver/fixture.hpp"
#include "driver/quendar_main.hpp"
#include "freeenergy/alchemy_section.hpp"
#include "freeenergy/alchem.hpp"
#include "freeenergy/ener_alc.hpp"
#include "freeenergy/energy_alc.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

const fs::path data = fs::path(QUENDAR_TEST_DATA) / "freeenergy";

const char* const names[10] = {"total",         "repulsion",     "charge-charge",   "polarization", "dispersion",
                               "hydrogen bond", "strong h-bond", "charge transfer", "coupling",     "intramolecular"};

class ApproximateEnergy : public DriverTest {
 protected:
  const char* scratch_prefix() const override { return "quendar_alc_approx_"; }
  void SetUp() override {
    DriverTest::SetUp();
    enter_scratch();
    fs::copy(data / "w", tmp / "w");
  }
  // A single point of the structure with its site list; dipoles converged to
  // 1e-12 D on average, so that the polarization energy of two solves agrees far
  // below the tolerance compared.
  void set_up(const std::string& name, const std::string& water = "tip3p", const fs::path& ff = data / "ff") {
    std::string donnee = parameter_file(ff.string(), {name}, DipoleSolver{500, 12}, "ene");
    const size_t w = donnee.find(" water : tip3p");
    donnee.replace(w, 14, " water : " + water);
    donnee.insert(donnee.find("--------------------------\n|   Fichiers a analyser"), alchemy_section(0));
    write_file(tmp / "donnee", donnee);
    std::vector<std::string> args = {"quendar", "donnee"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    ASSERT_EQ(quendar_run(st, static_cast<int>(argv.size()), argv.data()), 0) << out.str();
  }
  // The components at lambda on either road, in the record's workspace or in the
  // second one of a sampling step (beside); the parameters stay there.
  Components at(double lambda, bool full, EnergyEngine* engine = nullptr) {
    st.cfull_alc = full;
    EnergyEngine own{st};
    return ener_alc(engine ? *engine : own, lambda, 1.0 - lambda, st.g_x);
  }
  EnergyWorkspace side;
  EnergyEngine beside{st, &side};
  void ion_cluster() {
    for (const char* ext : {".sle", ".xyz", ".alc"})
      fs::copy_file(data / "na" / (std::string("sodium_half") + ext), tmp / "w" / (std::string("sodium_half") + ext));
    set_up("sodium_half", "tippp", fs::path(QUENDAR_SOURCE_DIR) / "examples" / "ff");
  }
  // One TI sample of the sampling step at lambda 0.5 on either road, with the hooks
  // of the dynamics; the derivative samples per component.
  Components ti_sample(bool full) {
    st.cfull_alc = full;
    st.cfirst_alc = true;
    SamplerSetting s;
    s.nmethal = 1, s.nitalch = 4, s.nalcm = 1, s.ndalch1 = 0, s.ndalch2 = 10;
    s.print_samples = false;
    FepProgress fp;
    fp.nmethal = 1, fp.diter1_alc = 0.5, fp.diter2_alc = 0.5, fp.dh_alc = 0.01;
    Array<double, 2> val(Range(0, 33), Range(5));
    val.fill(0.0);
    SamplerHooks h;
    h.energy = [&](double l1, double l2) { return ener_alc(beside, l1, l2, st.g_x); };
    h.store = [&] { ener_alc_store(beside, st.g_x); };
    h.restore = [&](double l1, double l2) { ener_alc_restore(beside, l1, l2, st.g_x); };
    int32_t nde = 0;
    EXPECT_EQ(alchem(s, fp, val, {}, h, nde), SampleStep::sample);
    Components d{};
    for (int k = 0; k < 10; ++k) d[size_t(k)] = fp.deltaf(k + 1);
    return d;
  }
  // The differences E(0.3) - E(0.7) of the full road, after checking that the
  // approximate road gives the same for every component: 1e-10 relative to the
  // difference (1e-3 kcal/mol at least), since both roads sum the same pair and
  // bonded terms in another order and solve the dipoles to 1e-12 D, which leaves the
  // polarization differences far below that. The state comes back after.
  Components same_differences() {
    const double l1 = 0.3, l2 = 0.7;
    const Components f1 = at(l1, true), f2 = at(l2, true);
    st.cfirst_alc = true;
    st.cfull_alc = false;
    ener_alc_store(beside, st.g_x);
    const Components a1 = at(l1, false, &beside), a2 = at(l2, false, &beside);
    Components df{};
    for (int k = 0; k < 10; ++k) {
      df[size_t(k)] = f1[size_t(k)] - f2[size_t(k)];
      const double da = a1[size_t(k)] - a2[size_t(k)];
      EXPECT_LE(std::abs(da - df[size_t(k)]), 1e-10 * std::max(std::abs(df[size_t(k)]), 1e-3))
          << names[k] << " " << da << " " << df[size_t(k)];
    }
    ener_alc_restore(beside, 1.0, 0.0, st.g_x);
    return df;
  }
  void one_site_molecule() {
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(tmp / "w" / (std::string("methanol") + ext), tmp / "w" / (std::string("methanol_one") + ext));
    set_up("methanol_one");
  }
};

// Isolated methanol, one hydrogen mutated to another type and charge: every pair is
// inside the cut-offs, so the terms without a site cancel in a difference and the
// approximate road must give the full differences of the components it covers.
TEST_F(ApproximateEnergy, DifferencesEqualTheFullEvaluation) {
  one_site_molecule();
  const Components df = same_differences();
  // The site's Coulomb pairs, the polarization by its charge and its bonded terms
  // change with lambda (its repulsion parameters are those of its first type).
  for (int k : {2, 3, 9}) EXPECT_GT(std::abs(df[size_t(k)]), 1e-3) << names[k];
}

// One sample of the sampling step on the approximate road: the field of the charges
// and the dipoles come back to their values before it, the solver settings of the
// precise solve to theirs.
TEST_F(ApproximateEnergy, SamplingLeavesFieldAndDipolesAsTheyWere) {
  one_site_molecule();
  const std::vector<double> e0(st.e.data(), st.e.data() + 3 * st.nato);
  const std::vector<double> p10(st.p1.data(), st.p1.data() + 3 * st.nato);
  const std::vector<double> p20(st.p2.data(), st.p2.data() + 3 * st.nato);
  for (bool approx : {true, false}) {
    SCOPED_TRACE(approx ? "approximate dipoles" : "precise dipoles");
    st.cfull_alc = false;
    st.capprox_alc = approx;
    st.cfirst_alc = true;
    const double rpol2 = st.rpol2, rswap = st.rswap;
    ener_alc_store(beside, st.g_x);
    // The charge field of the second workspace without the sites' charges, which each
    // evaluation adds at its coupling value and takes out again: 1e-14 e/A^2 is a few
    // roundings of the field of a site a few angstroms away.
    const std::vector<double> e_out(side.pol.e.data(), side.pol.e.data() + 3 * st.nato);
    EXPECT_NE(e_out, e0);
    for (double l : {0.49, 0.51}) {
      ener_alc(beside, l, 1.0 - l, st.g_x);
      for (int i = 0; i < 3 * st.nato; ++i) EXPECT_NEAR(side.pol.e.data()[i], e_out[size_t(i)], 1e-14) << i;
      EXPECT_EQ(st.rpol2, rpol2);
      EXPECT_EQ(st.rswap, rswap);
      EXPECT_FALSE(st.cenergy_alc);
      EXPECT_EQ(side.first.ndom_alc, 0);
    }
    EXPECT_NE(std::vector<double>(side.pol.p1.data(), side.pol.p1.data() + 3 * st.nato), p10);
    ener_alc_restore(beside, 1.0, 0.0, st.g_x);
    // The record's workspace is the one the dynamics left, bit for bit.
    EXPECT_EQ(std::vector<double>(st.e.data(), st.e.data() + 3 * st.nato), e0);
    EXPECT_EQ(std::vector<double>(st.p1.data(), st.p1.data() + 3 * st.nato), p10);
    EXPECT_EQ(std::vector<double>(st.p2.data(), st.p2.data() + 3 * st.nato), p20);
  }
}

// A transformation other than kind 0 keeps only the solvent, metal and polarization
// terms; kind 0 at the same coupling value gives the same polarization.
TEST_F(ApproximateEnergy, OtherKindsKeepOnlyCouplingAndPolarization) {
  one_site_molecule();
  st.cfull_alc = false;
  ener_alc_store(beside, st.g_x);
  const Components k0 = at(0.5, false, &beside);
  st.n_alchem = 1;
  double etot = 0.0;
  EnergyTerms en;
  in_workspace(beside, [&] {
    etot = energy_alc(st, st.g_x.data());
    en = st;
  });
  st.n_alchem = 0;
  for (double v : {en.eitot, en.erep, en.eqq, en.ephob, en.elh, en.eslh, en.etcm}) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(etot, en.ecoup + en.epol);
  // The dipoles start from the previous solution: 1e-9 kcal/mol is far above the
  // energy change of a solve converged to 1e-12 D.
  EXPECT_NEAR(en.epol, k0[3], 1e-9);
  EXPECT_NE(en.epol, 0.0);
  ener_alc_restore(beside, 1.0, 0.0, st.g_x);
}

// A site polarizable at one end whose end type has no maximum dipole has no
// saturating law: refused when the term lists are built, whatever the coupling value.
TEST_F(ApproximateEnergy, PolarizableEndWithoutMaximumDipoleIsRefused) {
  one_site_molecule();
  st.cfull_alc = false;
  st.cfirst_alc = true;
  st.cpalch(8, 1) = 0.5;
  st.dmumax(st.malch(3, 1)) = 0.0;
  EXPECT_THROW(energy_alc(st, st.g_x.data()), run_stopped);
  EXPECT_NE(out.str().find("has no maximum dipole"), std::string::npos) << out.str();
}

// The sodium cation among six polarizable waters at half its charge: the ion's
// Coulomb pairs, the polarization of the waters by its field and its three-body
// repulsion with pairs of neighbours follow lambda.
TEST_F(ApproximateEnergy, IonClusterDifferencesEqualTheFullEvaluation) {
  ion_cluster();
  const Components df = same_differences();
  for (int k : {2, 3}) EXPECT_GT(std::abs(df[size_t(k)]), 1.0) << names[k];
}

// Through the sampling step: the TI samples of the two roads agree, and the
// approximate road leaves the charge field and the dipoles of the dynamics as they
// were.
TEST_F(ApproximateEnergy, SamplingStepGivesTheFullRoadsSamples) {
  ion_cluster();
  // The dynamics state at lambda 0.5: parameters, charge field and dipoles of one
  // full evaluation there.
  at(0.5, true);
  const std::vector<double> e0(st.e.data(), st.e.data() + 3 * st.nato);
  const std::vector<double> p10(st.p1.data(), st.p1.data() + 3 * st.nato);
  const Components full = ti_sample(true), approx = ti_sample(false);
  EXPECT_GT(std::abs(full[2]), 10.0);
  // Differences of energies of 1e2 kcal/mol over a lambda step of 0.02: 1e-10 of the
  // larger of the sample and 1 kcal/mol.
  for (int k = 0; k < 10; ++k)
    EXPECT_LE(std::abs(approx[size_t(k)] - full[size_t(k)]), 1e-10 * std::max(std::abs(full[size_t(k)]), 1.0))
        << names[k] << " " << approx[size_t(k)] << " " << full[size_t(k)];
  for (int i = 0; i < 3 * st.nato; ++i) {
    EXPECT_NEAR(st.e.data()[i], e0[size_t(i)], 1e-14);
    EXPECT_NEAR(st.p1.data()[i], p10[size_t(i)], 1e-14);
  }
}

// The approximate energy of one configuration is the same between runs and, to
// rounding of the partial sums (1e-13 relative), with one or three threads.
TEST_F(ApproximateEnergy, ThreadCountChangesOnlyRounding) {
  ion_cluster();
  st.cfull_alc = false;
  const int n0 = parallel.nthreads;
  std::vector<Components> r;
  for (int n : {1, 3, 3}) {
    // Each from the same state: the dipole solve starts from the stored dipoles.
    parallel.nthreads = n;
    ener_alc_store(beside, st.g_x);
    r.push_back(at(0.4, false, &beside));
    ener_alc_restore(beside, 1.0, 0.0, st.g_x);
  }
  parallel.nthreads = n0;
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(r[1][size_t(k)], r[0][size_t(k)], 1e-13 * std::max(1.0, std::abs(r[0][size_t(k)]))) << names[k];
    EXPECT_EQ(r[2][size_t(k)], r[1][size_t(k)]) << names[k];
  }
}

// Methanol with three sites, the carbon among them: the carbon is a slot of the
// hydroxyl's hydrogen-bond group, whose energy then follows lambda and is evaluated;
// no carbonyl-type group holds a site. Every covered difference still matches.
TEST_F(ApproximateEnergy, SiteInAHydrogenBondGroup) {
  set_up("methanol");
  same_differences();
  EXPECT_FALSE(st.clh1);
  EXPECT_TRUE(st.clh2);
}

}  // namespace
}  // namespace quendar::test
