// The RMSD monitor of an optimisation: the value printed with each report is the
// superposition RMSD of the current structure on the start structure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "energy/molecules.hpp"
#include "geometry/inertia.hpp"
#include "io/units.hpp"
#include "single/butane_optimisation.hpp"
#include "single/optimise.hpp"
#include "support/superposition.hpp"

namespace quendar::test {

namespace {

TEST(RmsdMonitor, OptimisationReportsTheFitToTheStartStructure) {
  set_threads(1);
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const auto dir = std::filesystem::temp_directory_path() / ("quendar_rmsmon_" + std::to_string(getpid()));
  butane_optimisation(p, dir);
  // Every atom selected; the reference is the start structure in its principal
  // frame, as the set-up makes it.
  const int32_t n = p.nato;
  std::vector<std::array<double, 3>> start(static_cast<size_t>(n));
  p.canrm = true;
  p.natrms = n;
  p.carms.allocate(Range(n));
  p.carms.fill(1);
  p.cmass_rms.allocate(Range(n));
  p.xirms.allocate(Range(3 * n));
  for (int32_t i = 1; i <= n; ++i) {
    p.cmass_rms(i) = p.cmatom(i);
    for (int k = 0; k < 3; ++k) p.xirms(3 * i - 2 + k) = start[size_t(i - 1)][size_t(k)] = p.g_x(3 * i - 2 + k);
  }
  GeometryState g;
  InertiaFrame f;
  inertia_axes(g, true, 1, n, p.cmass_rms, p.xirms, f);
  double etot = 0.0;
  energy(p);
  std::ostringstream out;
  io::set_listing(&out);
  congra(p, p.g_x, p.gr, etot);
  io::set_listing(nullptr);
  std::filesystem::remove_all(dir);
  const std::string s = out.str();
  EXPECT_EQ(s.find("not available"), std::string::npos) << s;
  std::vector<double> printed;
  const std::string key = "RMSD computation : ";
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1))
    printed.push_back(std::stod(s.substr(at + key.size(), 8)));
  ASSERT_GE(printed.size(), 2u);
  // The last report is the optimised structure; the optimiser moves the atoms by a
  // few hundredths of an Å. The fit stops within 0.001 Å above the optimal
  // superposition, and the line prints two decimals (0.005 Å).
  std::vector<std::array<double, 3>> now(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) now[size_t(i - 1)][size_t(k)] = p.g_x(3 * i - 2 + k);
  const double best = std::sqrt(std::max(optimal(std::vector<double>(size_t(n), 1.0), start, now).sum, 0.0) / n);
  EXPECT_GT(best, 0.0);
  EXPECT_NEAR(p.vrmsd, best, 1e-3);
  EXPECT_NEAR(printed.back(), p.vrmsd, 0.005 + 1e-12);
}

}  // namespace
}  // namespace quendar::test
