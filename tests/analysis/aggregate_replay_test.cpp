// The aggregate extraction and the local solvent density run by the replay of a stored
// run of the water hexamer: one .agr and one .pot frame per analysed frame, the
// density selection listed and its report written.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/xvg_frames.hpp"
#include "dynamics/md_fixture.hpp"

namespace quendar::test {
namespace {

std::string text_of(const fs::path& f) {
  std::ifstream in(f);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

class AggregateReplay : public MdTest {
 protected:
  // The analysis section of the replay of iterations 10 to 40 with each text `off`
  // switched to `on`.
  static std::string section(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string s = text_of(fs::path(QUENDAR_TEST_DATA) / "analysis" / "replay_section.txt");
    auto put = [&](const std::string& key, const std::string& v) {
      const size_t at = s.find(key);
      EXPECT_NE(at, std::string::npos) << key;
      if (at != std::string::npos) s.replace(at, key.size(), v);
    };
    put("@NITINI@", "10");
    put("@NITFIN@", "40");
    put("@NDQM@", "1");
    put("@PDB@", "No");
    for (const auto& [off, on] : edits) put(off, on);
    return s + "\n";
  }
  // 40 steps of NVT dynamics of a structure, a frame stored every 10 steps.
  static MdRun stored_run(const std::string& structure) {
    MdRun r;
    r.structure = structure;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.nstepd = 40;
    r.ntherm = 0;
    r.nout = 10;
    r.noutput = 2;
    return r;
  }
};

TEST_F(AggregateReplay, FramesOfTheReplayGoToTheirFiles) {
  MdRun r = stored_run("hexamer");
  ASSERT_EQ(run(r), 0) << listing;
  const std::string s = section({{"- Extraction d agregats        : No", "- Extraction d agregats        : Yes"},
                                 {"- Carte de potentiel              : No", "- Carte de potentiel              : Yes"},
                                 {"- densite locale                  : No", "- densite locale                  : Yes"}});
  r.work = "tra";
  r.sections = s;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(listing.find("Aggregate extraction not available"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Local solvent density not available"), std::string::npos) << listing;
  EXPECT_NE(listing.find("List of atom selected to perform the solvent local density analysis :"), std::string::npos);

  // No sub-element is named: each frame is an empty aggregate (header and comment),
  // with its frame mark in the potential file.
  const std::string agr = text_of(tmp / "w" / "hexamer.agr");
  EXPECT_EQ(count(agr, "    0     0\nscf done:        0.000\n"), 4) << agr;
  EXPECT_EQ(count(agr, "\n"), 8);
  EXPECT_EQ(text_of(tmp / "w" / "hexamer.pot"), " frame \n frame \n frame \n frame \n");
  // Waters have no alpha carbon: nothing selected, the report has its headers only.
  const std::string den = text_of(tmp / "w" / "hexamer.den");
  EXPECT_EQ(count(den, "\n"), 4) << den;
  EXPECT_EQ(den.rfind("# mean values \n", 0), 0u);
}

// 27 waters in a periodic cube of 12.4 Å, the first of them the solute: every frame's
// aggregate holds the waters whose oxygen lies within 6 Å of its oxygen, through
// whichever image brings it there, as a search over all 27 images of every molecule
// of the stored frame finds them; the potential file has a line for each atom line.
TEST_F(AggregateReplay, PeriodicAggregatesAreTheNearestWatersOfEachFrame) {
  {
    std::ifstream in(fs::path(QUENDAR_TEST_DATA) / "periodic" / "water27.sle");
    std::ofstream out(tmp / "w" / "water27.sle");
    int line = 0;
    for (std::string l; std::getline(in, l); ++line) {
      if (line >= 5 && line <= 7) l.replace(l.find(" WAT "), 5, " SOL ");  // the segment of the first water
      out << l << "\n";
    }
  }
  MdRun r = stored_run("water27");
  r.rlimg2 = 6.0;
  r.pme = true;
  const std::string elements =
      "------------------------------------------\n|   Liste des sous-elements a considerer   |\n"
      "------------------------------------------\n\nSOL\n\n";
  r.sections = elements;
  ASSERT_EQ(run(r), 0) << listing;
  r.work = "tra";
  r.sections = elements + section({{"- Extraction d agregats        : No", "- Extraction d agregats        : Yes"},
                                   {"- Carte de potentiel              : No", "- Carte de potentiel              : Yes"},
                                   {"     3 - 7 9", "     1"}});
  ASSERT_EQ(run(r), 0) << listing;
  ASSERT_TRUE(p.cbox);

  // The stored frames as the replay reads them.
  std::vector<std::vector<std::array<double, 3>>> frames;
  {
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp);
    XvgFrames f(6, p, p.nom3);
    Array<double> xd{Range(p.ntot_partc)}, pt{Range(p.ntot_partc)}, pm{Range(p.ntot_partc)};
    XvgHeader h;
    while (f.next(h, xd, pt, pm)) {
      std::vector<std::array<double, 3>> v(81);
      for (size_t i = 0; i < 81; ++i) v[i] = {xd(3 * i + 1), xd(3 * i + 2), xd(3 * i + 3)};
      frames.push_back(v);
    }
    fs::current_path(cwd);
  }
  ASSERT_EQ(frames.size(), 4u);

  std::istringstream agr(text_of(tmp / "w" / "water27.agr")), pot(text_of(tmp / "w" / "water27.pot"));
  const double l = 12.4;
  int through_images = 0;  // waters brought in by a translation
  for (const auto& x : frames) {
    // Brute force: the solute, then molecule by molecule and image by image (a outermost).
    std::vector<std::array<double, 3>> want(x.begin(), x.begin() + 3);
    for (size_t m = 1; m < 27; ++m)
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
          for (int c = -1; c <= 1; ++c) {
            const double t[3] = {a * l, b * l, c * l};
            const auto& o = x[3 * m];
            if (std::hypot(o[0] + t[0] - x[0][0], o[1] + t[1] - x[0][1], o[2] + t[2] - x[0][2]) > 6.0) continue;
            through_images += a != 0 || b != 0 || c != 0;
            for (size_t k = 0; k < 3; ++k)
              want.push_back({x[3 * m + k][0] + t[0], x[3 * m + k][1] + t[1], x[3 * m + k][2] + t[2]});
          }
    int natoms = 0, nwater = 0;
    agr >> natoms >> nwater;
    ASSERT_EQ(natoms, int(want.size()));
    EXPECT_EQ(nwater, natoms / 3 - 1);
    std::string line;
    std::getline(agr, line);
    std::getline(agr, line);  // the comment: the solute's squared dipole
    std::getline(pot, line);
    EXPECT_EQ(line, " frame ");
    for (const auto& w : want) {
      std::string el, pel;
      double r3[3], v;
      agr >> el >> r3[0] >> r3[1] >> r3[2];
      pot >> pel >> v;
      EXPECT_EQ(el, pel);
      // f12.4: half a unit of the fourth decimal.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(r3[c], w[size_t(c)], 5e-5 + 1e-9);
    }
    std::getline(agr, line);
    std::getline(pot, line);
  }
  EXPECT_FALSE(agr >> std::ws && agr.peek() != EOF);
  EXPECT_GT(through_images, 0);
}

}  // namespace
}  // namespace quendar::test
