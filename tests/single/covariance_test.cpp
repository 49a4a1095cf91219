// The covariance accumulator file: save and reload, its limits and refusals, the
// work type ent, and the sums that dynamics keeps across a restart.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../dynamics/md_fixture.hpp"
#include "analysis_section.hpp"
#include "base/fixture.hpp"
#include "base/parallel.hpp"
#include "io/units.hpp"
#include "single/covariance_file.hpp"

namespace quendar::test {
namespace {

// A structure of n atoms with file numbers n..1 (labels of the records) and
// atomic numbers alternating 8, 1, 1.
struct Atoms {
  Partage p;
  explicit Atoms(int32_t n, const std::string& nom3) {
    p.nato = p.natc = n;
    p.matom.allocate(Range(0, n));
    p.neq2.allocate(Range(0, n + 1));
    for (int32_t i = 1; i <= n; ++i) {
      p.matom(i) = i % 3 == 1 ? 8 : 1;
      p.neq2(i) = n + 1 - i;
    }
    p.nom3 = nom3 + std::string(1024 - nom3.size(), ' ');
  }
};

class CovarianceFileTest : public ServiceTest {
 protected:
  const char* scratch_prefix() const override { return "quendar_cx2_"; }
  int stop_status(const std::function<void()>& f) {
    try {
      f();
    } catch (const run_stopped& e) {
      return e.status;
    }
    return 0;
  }
};

TEST_F(CovarianceFileTest, SaveThenReloadRestoresTheSumsAndTheCount) {
  // A path of 130 characters: the header keeps its first 120, the count stays at
  // columns 165..176.
  std::string stem = (tmp / "s").string();
  stem += std::string(130 - stem.size() - 1, 'x');
  stem += "y";
  ASSERT_EQ(stem.size(), 130u);
  Atoms a(3, stem);
  const std::vector<int32_t> atoms = {1, 2, 3};
  // Sums of 7 samples, with mean products far beyond 10^5 Å² (a large box) and
  // values of every sign and size.
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> xmean(9), xcov(81);
  for (double& v : xmean) v = 7.0 * 400.0 * u(gen);
  for (double& v : xcov) v = 7.0 * std::pow(10.0, 6.0 * u(gen)) * u(gen);
  double diter = 7.0;
  lastent(6, a.p.nom3, a.p, true, diter, atoms, xmean, xcov);
  EXPECT_NE(out.str().find("  Sauvegarde de la matrice de covariance .cx2"), std::string::npos);

  std::ifstream f(stem + ".cx2");
  std::string head;
  std::getline(f, head);
  EXPECT_EQ(head.substr(0, 44), "# Position moyenne et matrice de covariance ");
  EXPECT_EQ(head.substr(44, 120), stem.substr(0, 120));
  EXPECT_EQ(head.substr(164, 12), "         7.0");
  int records = 0;
  for (std::string line; std::getline(f, line);) {
    // The label of row r is the file number of its atom.
    EXPECT_EQ(std::stoi(line.substr(0, 5)), 3 - records / 3) << line.substr(0, 5);
    ++records;
  }
  EXPECT_EQ(records, 9);

  double back = 0.0;
  std::vector<double> m2, c2;
  lastent(6, a.p.nom3, a.p, false, back, atoms, m2, c2);
  EXPECT_EQ(back, 7.0);
  // Each value is stored divided by the count with 17 significant digits and
  // multiplied back: a few units of 1e-16 relative.
  for (size_t r = 0; r < 9; ++r) EXPECT_NEAR(m2[r], xmean[r], 4e-16 * std::abs(xmean[r])) << r;
  for (size_t k = 0; k < 81; ++k) EXPECT_NEAR(c2[k], xcov[k], 4e-16 * std::abs(xcov[k])) << k;
}

TEST_F(CovarianceFileTest, LimitsAndRefusals) {
  Atoms a(3, (tmp / "w").string());
  const std::vector<int32_t> atoms = {1, 2, 3};
  std::vector<double> xmean(9, 1.0), xcov(81, 1.0);
  const std::string file = (tmp / "w.cx2").string();
  // Missing file on reload: named, status 1, nothing created.
  double d = 0.0;
  EXPECT_EQ(stop_status([&] { lastent(6, a.p.nom3, a.p, false, d, atoms, xmean, xcov); }), 1);
  EXPECT_NE(out.str().find(file), std::string::npos) << out.str();
  EXPECT_FALSE(fs::exists(file));
  // A save before any sample would divide by zero: refused, nothing written.
  d = 0.0;
  EXPECT_EQ(stop_status([&] { lastent(6, a.p.nom3, a.p, true, d, atoms, xmean, xcov); }), 1);
  EXPECT_FALSE(fs::exists(file));
  // A file of fewer atoms than the selection: its records are too short.
  d = 2.0;
  lastent(6, a.p.nom3, a.p, true, d, atoms, xmean, xcov);
  const std::vector<int32_t> more = {1, 2, 3, 1};
  out.str("");
  EXPECT_EQ(stop_status([&] { lastent(6, a.p.nom3, a.p, false, d, more, xmean, xcov); }), 1);
  EXPECT_NE(out.str().find("record 2 of the covariance file"), std::string::npos) << out.str();
  // A file cut short.
  const std::string whole = slurp(file);
  std::ofstream(file) << whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);
  out.str("");
  EXPECT_EQ(stop_status([&] { lastent(6, a.p.nom3, a.p, false, d, atoms, xmean, xcov); }), 1);
  EXPECT_NE(out.str().find("ends at record 9 of the 10"), std::string::npos) << out.str();
  std::ofstream(file) << whole;
  // A field that is not a number is a conversion error.
  {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    text[text.find('E', text.find('\n') + 40)] = 'x';
    std::ofstream(file) << text;
  }
  EXPECT_EQ(stop_status([&] { lastent(6, a.p.nom3, a.p, false, d, atoms, xmean, xcov); }), 2);
  // A value no run saves (1e308 would be Infinity once multiplied by the count, and
  // the next save would write it) is refused when read, in the mean and in the
  // covariances; so is a count beyond what a save writes.
  for (const size_t field : {0u, 3u}) {
    std::string text = whole;
    const size_t line = text.find('\n') + 1;
    text.replace(line + 5 + 25 * field, 25, "  1.0000000000000000E+308");
    std::ofstream(file) << text;
    out.str("");
    EXPECT_EQ(stop_status([&] { lastent(6, a.p.nom3, a.p, false, d, atoms, xmean, xcov); }), 1);
    EXPECT_NE(out.str().find("record 2 of the covariance file " + file + " holds  1.0000E+308 in its field " +
                             std::to_string(field + 1) + ", beyond what a run saves"),
              std::string::npos)
        << out.str();
  }
  {
    std::string text = whole;
    text.replace(164, 12, "9.99999e+15 ");
    std::ofstream(file) << text;
    out.str("");
    EXPECT_EQ(stop_status([&] { lastent(6, a.p.nom3, a.p, false, d, atoms, xmean, xcov); }), 1);
    EXPECT_NE(out.str().find("more than a run saves"), std::string::npos) << out.str();
  }
  std::ofstream(file) << whole;
  // No atom selected: the header alone is the file.
  const std::vector<int32_t> none;
  std::vector<double> m0, c0;
  d = 5.0;
  lastent(6, a.p.nom3, a.p, true, d, none, m0, c0);
  d = 0.0;
  lastent(6, a.p.nom3, a.p, false, d, none, m0, c0);
  EXPECT_EQ(d, 5.0);
  EXPECT_TRUE(m0.empty());

  // 3n = 9999 is the largest order: its record of 10000 values reads back; 10002
  // is refused with the message before anything is allocated.
  check_cx2_order(3333);
  std::vector<double> row(9999);
  for (size_t j = 0; j < row.size(); ++j) row[j] = -1e5 * std::sin(double(j));
  const std::string rec = cx2_record(3333, 12345.678, row);
  EXPECT_EQ(rec.size(), 5 + 10000 * 25 + 1u);
  std::vector<double> values;
  ASSERT_TRUE(read_cx2_record(rec.substr(0, rec.size() - 1), 10000, values));
  EXPECT_EQ(values[0], 12345.678);
  for (size_t j = 0; j < row.size(); ++j) ASSERT_EQ(values[j + 1], row[j]) << j;
  out.str("");
  EXPECT_EQ(stop_status([] { check_cx2_order(3334); }), 1);
  EXPECT_NE(out.str().find(" Erreur lastent : taille de matrice incompatible "), std::string::npos);
}

// Sums of 120 atoms (large enough for the threaded loop) over three samples: the
// same with one thread and with four, and equal to the products formed one by one.
TEST_F(CovarianceFileTest, SampleSumsDoNotDependOnTheThreadCount) {
  const int32_t n = 120;
  std::vector<int32_t> atoms;
  for (int32_t i = 1; i <= n; i += 1) atoms.push_back(i);
  std::mt19937_64 gen(9);
  std::uniform_real_distribution<double> u(-20.0, 20.0);
  std::vector<std::vector<double>> samples(3, std::vector<double>(3 * n));
  for (auto& x : samples)
    for (double& v : x) v = u(gen);
  std::vector<double> mean[2], cov[2];
  const int threads[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    omp_set_num_threads(threads[k]);
    mean[k].assign(3 * n, 0.0);
    cov[k].assign(9 * n * n, 0.0);
    for (const auto& x : samples) add_covariance_sample(atoms, x.data(), mean[k], cov[k]);
  }
  omp_set_num_threads(2);
  EXPECT_EQ(mean[0], mean[1]);
  EXPECT_EQ(cov[0], cov[1]);
  const size_t m = 3 * n;
  for (size_t r : {size_t(0), size_t(7), m - 1})
    for (size_t j : {size_t(0), size_t(200), m - 1}) {
      double sum = 0.0;
      for (const auto& x : samples) sum += x[r] * x[j];
      EXPECT_EQ(cov[0][j * m + r], sum);
    }
}

TEST_F(CovarianceFileTest, EntSelectsByTheFirstModeAndChecksTheFile) {
  Atoms a(7, (tmp / "m").string());
  // Atoms 1, 4, 7 are the heavy ones.
  const std::vector<int32_t> heavy = entropy_atoms(a.p, 0, "('bad')");
  EXPECT_EQ(heavy, (std::vector<int32_t>{1, 4, 7}));
  EXPECT_EQ(entropy_atoms(a.p, 1, "('bad')").size(), 7u);
  // Without the file: stopped, named, nothing created.
  a.p.nentro = 0;
  const Themes t(a.p);
  EXPECT_EQ(stop_status([&] { entrop(t.run, t.topt, t.st); }), 1);
  EXPECT_FALSE(fs::exists(tmp / "m.cx2"));
  EXPECT_NE(out.str().find((tmp / "m.cx2").string()), std::string::npos);
  std::vector<double> xmean(9, 0.5), xcov(81, 0.25);
  double d = 4.0;
  lastent(6, a.p.nom3, a.p, true, d, heavy, xmean, xcov);
  a.p.nentro = 0;
  a.p.nentold = -1;
  entrop(t.run, t.topt, t.st);
  EXPECT_EQ(a.p.nentro, 3);
  // A second structure selects by the first mode, not by the count nentro holds.
  entrop(t.run, t.topt, t.st);
  EXPECT_EQ(a.p.nentro, 3);
  // A mode other than 0 or 1 is refused.
  a.p.nentold = -1;
  a.p.nentro = 2;
  out.str("");
  EXPECT_EQ(stop_status([&] { entrop(t.run, t.topt, t.st); }), 1);
  EXPECT_NE(out.str().find(" Erreur entrop : valeur de nentro non valide "), std::string::npos);
}

// N steps, a restart that reloads the sums, N more steps: the file holds the sums
// of the 2N samples of the uninterrupted run.
TEST_F(MdTest, DynamicsKeepsTheCovarianceSumsAcrossARestart) {
  const int32_t n = 2;
  MdRun r;
  r.noutput = 2;
  r.nout = n;
  r.coupling = "10 none";
  r.sections = analysis_section("100", {{"Matrice de covariance", "Yes"}, {"stockage", "Yes"}});
  r.nstepd = n;
  const fs::path cx2 = tmp / "w" / "hexamer.cx2";
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(listing.find("entropy monitors"), std::string::npos);
  EXPECT_NE(listing.find("  Sauvegarde de la matrice de covariance .cx2"), std::string::npos) << listing;
  ASSERT_TRUE(fs::exists(cx2));
  const int32_t segments = n / std::max(p.npasdyn, 1);
  EXPECT_EQ(p.nentro, 18);
  r.restart = true;
  r.nresti = n;
  ASSERT_EQ(run(r), 0) << listing;
  fs::rename(cx2, tmp / "restarted.cx2");
  r.restart = false;
  r.nstepd = 2 * n;
  ASSERT_EQ(run(r), 0) << listing;

  std::vector<int32_t> atoms(18);
  for (int32_t i = 0; i < 18; ++i) atoms[size_t(i)] = i + 1;
  double whole_count = 0.0, cont_count = 0.0;
  std::vector<double> mw, cw, mc, cc;
  const std::string nom3 = (tmp / "w" / "hexamer").string();
  lastent(6, nom3, p, false, whole_count, atoms, mw, cw);
  fs::rename(tmp / "restarted.cx2", cx2);
  lastent(6, nom3, p, false, cont_count, atoms, mc, cc);
  EXPECT_EQ(whole_count, 2.0 * segments);
  EXPECT_EQ(cont_count, 2.0 * segments);
  // The restart takes positions stored to 5e-7 Å, which 1 fs of dynamics moves
  // by less than 1e-6 Å more (the bound of the restart tests): on a sum of 2N
  // positions that is 2N 1.5e-6 Å, on a sum of products of coordinates below 6 Å
  // twice 6 Å times that.
  double xmax = 0.0;
  for (double v : mw) xmax = std::max(xmax, std::abs(v) / whole_count);
  ASSERT_LT(xmax, 6.0);
  for (size_t k = 0; k < mw.size(); ++k) EXPECT_NEAR(mc[k], mw[k], whole_count * 1.5e-6) << k;
  for (size_t k = 0; k < cw.size(); ++k) EXPECT_NEAR(cc[k], cw[k], whole_count * 2.0 * 6.0 * 1.5e-6) << k;
  // Products are sums of squares on the diagonal: a sample was really added.
  EXPECT_GT(cw[0], 0.0);
}

}  // namespace
}  // namespace quendar::test
