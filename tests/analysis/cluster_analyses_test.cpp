// Cluster lifetimes on hand-made frames (a pair living five frames, the cut-off
// itself, a chain, the 0.8 share, a merger with a new cluster, clusters vanishing
// together), molecular association over consecutive frames, and the Kirkwood-Buff
// integral of an ideal mixture, which must vanish within its sampling error.
#include "analysis/cluster_analyses.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/units.hpp"

namespace quendar {
namespace {

using Vec = std::array<double, 3>;

size_t count(const std::string& s, const std::string& key) {
  size_t n = 0;
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) ++n;
  return n;
}

class Clusters : public ::testing::Test {
 protected:
  TrajectoryOptions topt;
  FileOptions fopt;
  std::unique_ptr<StructureState> st = std::make_unique<StructureState>();
  Topology top;
  std::unique_ptr<ListState> ls = std::make_unique<ListState>();
  ClusterAnalysis s;
  std::ostringstream listing;
  Array<double, 1> x;

  ClusterView view() const { return {topt, fopt, *st, top, *ls}; }

  void SetUp() override {
    io::reset_units();
    io::set_listing(&listing);
    topt.rcluster = 1.5;
    topt.natom_type_cluster_1 = 7;
    topt.natom_type_cluster_2 = 8;
  }
  void TearDown() override { io::set_listing(nullptr); }

  // Atoms of the given types, one molecule each (segment AAAA for type 7, BBBB else).
  void atoms(const std::vector<int32_t>& types) {
    const int32_t n = int32_t(types.size());
    st->nato = st->natc = n;
    st->ntype.allocate(Range(0, n));
    st->segn.allocate(Range(n));
    for (int32_t i = 1; i <= n; ++i) {
      st->ntype(i) = types[size_t(i - 1)];
      st->segn(i) = types[size_t(i - 1)] == 7 ? "AAAA" : "BBBB";
    }
    top.molecule_tot_num = n;
    top.nmolec.allocate(Range(0, n));
    top.molec.allocate(Range(n));
    for (int32_t m = 0; m <= n; ++m) top.nmolec(m) = m;
    for (int32_t m = 1; m <= n; ++m) top.molec(m) = m;
    fopt.nelem(1) = 2;
    fopt.elemen(1, 1) = "AAAA";
    fopt.elemen(2, 1) = "BBBB";
    x.allocate(Range(3 * n));
  }
  void place(const std::vector<Vec>& r) {
    for (size_t i = 0; i < r.size(); ++i)
      for (int c = 0; c < 3; ++c) x(3 * int64_t(i) + 1 + c) = r[i][size_t(c)];
  }
  // One frame 10 fs after the previous one; returns what it wrote.
  std::string frame(const std::vector<Vec>& r, double dt = 10.0) {
    place(r);
    listing.str("");
    analyse_clustering(view(), s, 1, dt, x, 6, 6);
    return listing.str();
  }
};

TEST_F(Clusters, PairLivingFiveFrames) {
  topt.n_cluster_analyse = 1;
  atoms({7, 8, 3});
  analyse_clustering(view(), s, 0, 0.0, x, 6, 6);
  const std::vector<Vec> together = {{0, 0, 0}, {1.5, 0, 0}, {0.5, 0.5, 0}};  // at the cut-off exactly
  EXPECT_EQ(frame(together), "");  // the first frame is the reference only
  std::string out;
  for (int f = 2; f <= 5; ++f) out = frame(together);
  EXPECT_NE(out.find(" cluster    1 cluster     1 :      2      2 1.0000"), std::string::npos) << out;
  EXPECT_NE(out.find("    1 clusters of size      2 observed and still not vanished, mean cumulated time "
                     "         0.0400 ps "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("mean living time"), std::string::npos);  // nothing has vanished yet
  out = frame({{0, 0, 0}, {10, 0, 0}, {0.5, 0.5, 0}});
  EXPECT_NE(out.find(" cluster    1 vanished      2 0.0000"), std::string::npos) << out;
  EXPECT_NE(out.find(" Clusters of size      2 mean living time          0.0400 +/-"), std::string::npos) << out;
  EXPECT_NE(out.find("observed :        1 times"), std::string::npos);
  // The third atom has another type: two atoms in all, both free now; free in 1 of
  // the 5 frames counted.
  EXPECT_NE(out.find(" Total free monomers :    2, in percent 100.0000, mean free percentage 20.0000"),
            std::string::npos)
      << out;
  // The call after the last frame repeats the frame with a zero interval.
  place({{0, 0, 0}, {10, 0, 0}, {0.5, 0.5, 0}});
  listing.str("");
  analyse_clustering(view(), s, 2, 0.0, x, 6, 6);
  EXPECT_EQ(count(listing.str(), "observed :        1 times"), 1u);
}

TEST_F(Clusters, ChainShareMergerAndVanishing) {
  topt.n_cluster_analyse = 1;
  atoms({7, 8, 7, 8, 7, 8, 7, 8});
  analyse_clustering(view(), s, 0, 0.0, x, 6, 6);
  // Three pairs, two single atoms far apart.
  frame({{0, 0, 0}, {1, 0, 0}, {10, 0, 0}, {11, 0, 0}, {20, 0, 0}, {21, 0, 0}, {30, 0, 0}, {40, 0, 0}});
  // The first two pairs merge into a chain (1-2-3-4: 1 and 4 are 3 Å apart), the
  // third pair stays, the two singles meet: a new cluster while the count stays at 3.
  const std::vector<Vec> merged = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {20, 0, 0}, {21, 0, 0}, {30, 0, 0}, {31, 0, 0}};
  std::string out = frame(merged);
  EXPECT_NE(out.find(" cluster    1 cluster     1 :      2      2 1.0000"), std::string::npos) << out;
  EXPECT_NE(out.find(" cluster    2 cluster     1 :      2      2 1.0000"), std::string::npos) << out;
  EXPECT_NE(out.find(" cluster    3 cluster     2 :      2      2 1.0000"), std::string::npos) << out;
  out = frame(merged);
  // The new cluster is tracked and lives on (fourth slot, third current cluster).
  EXPECT_NE(out.find(" cluster    4 cluster     3 :      2      2 1.0000"), std::string::npos) << out;
  EXPECT_NE(out.find("    4 clusters of size      2 observed and still not vanished, mean cumulated time "
                     "         0.0175 ps "),
            std::string::npos)
      << out;
  // Everything apart: all four vanish together, each counted once, no slot left.
  const std::vector<Vec> apart = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {50, 0, 0}, {60, 0, 0}, {70, 0, 0}};
  out = frame(apart);
  EXPECT_EQ(count(out, " vanished "), 4u) << out;
  EXPECT_NE(out.find(" Clusters of size      2 mean living time          0.0175 +/-"), std::string::npos) << out;
  EXPECT_NE(out.find("observed :        4 times"), std::string::npos) << out;
  out = frame(apart);
  EXPECT_EQ(out.find("still not vanished"), std::string::npos) << out;
  EXPECT_EQ(out.find(" cluster "), std::string::npos) << out;
  EXPECT_NE(out.find("observed :        4 times"), std::string::npos) << out;
}

TEST_F(Clusters, ShareOfEightTenthsDoesNotContinue) {
  topt.n_cluster_analyse = 1;
  atoms({7, 8, 7, 8, 7});
  analyse_clustering(view(), s, 0, 0.0, x, 6, 6);
  frame({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  // Four of the five stay together (share 0.8): the cluster has vanished, and the
  // group of four takes its slot.
  std::string out = frame({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {14, 0, 0}});
  EXPECT_NE(out.find(" cluster    1 vanished      5 0.8000"), std::string::npos) << out;
  EXPECT_NE(out.find(" Clusters of size      5 mean living time          0.0000"), std::string::npos) << out;
  out = frame({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {14, 0, 0}});
  EXPECT_NE(out.find(" cluster    1 cluster     1 :      4      4 1.0000"), std::string::npos) << out;
}

TEST_F(Clusters, NoAtomOfEitherType) {
  topt.n_cluster_analyse = 1;
  atoms({3, 4});
  analyse_clustering(view(), s, 0, 0.0, x, 6, 6);
  frame({{0, 0, 0}, {1, 0, 0}});
  const std::string out = frame({{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(out, "\n\n Total free monomers :    0, in percent   0.0000, mean free percentage  0.0000\n");
}

TEST_F(Clusters, AssociationOverConsecutiveFrames) {
  topt.n_cluster_analyse = 0;
  atoms({7, 8, 8});
  analyse_clustering(view(), s, 0, 0.0, x, 6, 6);
  // Molecule 2 at exactly the cut-off from molecule 1 throughout; molecule 3 comes
  // within range in frame 2 and counts from frame 3 on.
  frame({{0, 0, 0}, {1.5, 0, 0}, {0, 5, 0}});
  frame({{0, 0, 0}, {1.5, 0, 0}, {0, 1, 0}});
  listing.str("");
  analyse_clustering(view(), s, 2, 0.0, x, 6, 6);
  EXPECT_EQ(listing.str(), "");  // fewer than three frames: no report
  frame({{0, 0, 0}, {1.5, 0, 0}, {0, 1, 0}});
  listing.str("");
  analyse_clustering(view(), s, 2, 0.0, x, 6, 6);
  const std::string out = listing.str();
  // Two frame pairs: one with one lasting partner, one with two.
  EXPECT_NE(out.find(" Molecule    1 mean association  0.500 0.500\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Mean neighbor    1  0.500\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Mean neighbor    2  0.500\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Nombre de stuctures            0"), std::string::npos) << out;
  EXPECT_EQ(out.find("Kirkwood-Buff"), std::string::npos);
  // A first sub-element without two names is refused.
  fopt.nelem(1) = 1;
  EXPECT_THROW(analyse_clustering(view(), s, 0, 0.0, x, 6, 6), run_stopped);
}

TEST_F(Clusters, KirkwoodBuffIntegralOfAnIdealMixture) {
  // 40 + 40 molecules placed independently and uniformly in a periodic 16 Å box,
  // 300 frames. For independent kinds <N1 N2> = <N1><N2>, so G12(R) = 0 up to the
  // sampling error of the frame averages, V sqrt(1/<N1> + 1/<N2> + 1/(<N1><N2>)) per
  // frame divided by sqrt(frames); each radius must stay within 4 of these errors.
  topt.n_cluster_analyse = 0;
  topt.rcluster = 3.0;
  const int32_t n = 80;
  std::vector<int32_t> types(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) types[size_t(i)] = i % 2 == 0 ? 7 : 8;
  atoms(types);
  const double L = 16.0;
  st->cbox = true;
  st->dlx = st->dly = st->dlz = L;
  st->nimag = 27;
  int k = 0;
  for (int a = -1; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int c = -1; c <= 1; ++c, ++k) {
        ls->dsymp(3 * k + 1) = a * L;
        ls->dsymp(3 * k + 2) = b * L;
        ls->dsymp(3 * k + 3) = c * L;
      }
  analyse_clustering(view(), s, 0, 0.0, x, 6, 6);
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> u(-L / 2, L / 2);
  const int frames = 300;
  std::vector<Vec> r(static_cast<size_t>(n));
  for (int f = 0; f < frames; ++f) {
    for (Vec& p : r) p = {u(rng), u(rng), u(rng)};
    frame(r);
  }
  listing.str("");
  analyse_clustering(view(), s, 2, 0.0, x, 6, 6);
  const std::string out = listing.str();
  EXPECT_NE(out.find(" Nombre de stuctures          300"), std::string::npos) << out;
  std::istringstream in(out);
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(" Kirkwood-Buff integral ", 0) != 0) continue;
    std::istringstream v(line.substr(24));
    double radius, n1, n2, n12, n11, n22, g12;
    v >> radius >> n1 >> n2 >> n12 >> n11 >> n22 >> g12;
    ++lines;
    if (n1 < 1.0 || n2 < 1.0) continue;  // spheres that rarely hold a molecule
    const double volume = 4.0 / 3.0 * M_PI * radius * radius * radius;
    const double err = volume * std::sqrt(1.0 / n1 + 1.0 / n2 + 1.0 / (n1 * n2)) / std::sqrt(double(frames));
    EXPECT_LE(std::abs(g12), 4.0 * err) << line;
  }
  EXPECT_EQ(lines, 32);  // radii 0.25 .. 8 Å, half the box
}

}  // namespace
}  // namespace quendar
