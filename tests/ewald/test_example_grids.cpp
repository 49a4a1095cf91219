// The particle-mesh grids of the example dynamics runs against the plain Ewald sum:
// for each periodic example parameter file, the reciprocal energy of the charges of
// its structure, on the mesh of its `Splines` and `Grid`, is the plain reciprocal sum
// (same alpha, same cut-off and precision) to 1e-4 relative. A coarser mesh shifts
// the energy by more than the real-space truncation the precision allows, and at
// constant pressure a mesh count that changes as the box breathes shows as a jump of
// the conserved quantity.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ewald_system.hpp"

namespace quendar {
namespace {

namespace fs = std::filesystem;
const fs::path kExamples = fs::path(QUENDAR_SOURCE_DIR) / "examples";

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream f(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// The value after the colon of the first line that starts (after blanks) with label.
std::string option_value(const std::vector<std::string>& lines, const std::string& label) {
  for (const auto& l : lines) {
    const size_t a = l.find_first_not_of(' ');
    if (a == std::string::npos || l.compare(a, label.size(), label) != 0) continue;
    std::istringstream v(l.substr(l.find(':') + 1));
    std::string w;
    v >> w;
    return w;
  }
  ADD_FAILURE() << "no option " << label;
  return "0";
}

// The first structure of the file list.
std::string first_structure(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("Fichiers a analyser") != std::string::npos && i + 3 < lines.size()) return lines[i + 3];
  ADD_FAILURE() << "no structure list";
  return "";
}

struct Example {
  const char* file;
  double rc = 0.0, grid = 0.0;
  int32_t precision = 0, splines = 0;
  std::string structure;
};

// The structure's cubic box, charges (the .sle's, which for the waters are those of
// the example water model) and coordinates, in an Ewald record.
void load(const std::string& name, test::EwaldSystem& s) {
  const auto sle = lines_of(kExamples / "work" / (name + ".sle"));
  ASSERT_GT(sle.size(), 5u);
  std::istringstream head(sle[1]);
  std::string tag, dash, kind;
  double lx = 0.0, ly = 0.0, lz = 0.0;
  head >> tag >> dash >> kind >> lx >> ly >> lz;
  ASSERT_EQ(kind, "periodique") << name;
  const int32_t n = std::stoi(sle[3].substr(sle[3].find(':') + 1));
  const auto xyz = lines_of(kExamples / "work" / (name + ".xyz"));
  ASSERT_GE(static_cast<int32_t>(xyz.size()), n + 1);
  s.st.nato = s.st.natc = s.st.ntot_part = n;
  s.st.ntot_partc = 3 * n;
  s.st.length_optimal = 3 * n;
  s.st.cbox = true;
  s.st.dlx = lx, s.st.dly = ly, s.st.dlz = lz;
  s.st.vbox = lx * ly * lz;
  s.st.qq.allocate(Range(0, n));
  s.st.qe.allocate(Range(0, n));
  s.st.ntype.allocate(Range(0, n));
  s.st.qtot = 0.0;
  s.x.assign(3 * static_cast<size_t>(n), 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    std::istringstream a(sle[static_cast<size_t>(4 + i)]);
    int32_t z = 0, type = 0;
    double mass = 0.0, q = 0.0;
    a >> z >> tag >> type >> mass >> q;
    s.st.qq(i) = s.st.qe(i) = q;
    s.st.ntype(i) = type;
    s.st.qtot += q;
    std::istringstream p(xyz[static_cast<size_t>(i)]);
    p >> tag >> s.x[3 * static_cast<size_t>(i) - 3] >> s.x[3 * static_cast<size_t>(i) - 2] >>
        s.x[3 * static_cast<size_t>(i) - 1];
  }
}

// Reciprocal energy of the charges by the method the options select.
double reciprocal(test::EwaldSystem& s, const Example& ex, bool pme) {
  s.eopt.rlimg2 = ex.rc;
  s.setup(std::pow(10.0, -ex.precision), pme, ex.splines, ex.grid);
  std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
  double erec = 0.0;
  if (pme) {
    qreal(s.eopt, s.st, s.x.data(), s.en);
    mrecm(s.eopt, s.st, 0, nullptr, nullptr, s.en, erec);
  }
  enerec(s.eopt, s.st, 0, s.x.data(), nullptr, gr.data(), s.en, s.en.pstres_full, erec);
  return erec;
}

// 1e-4 relative: the accuracy the README asks of a mesh, well above the round-off of
// either sum (1e-12 of terms of a few thousand kcal/mol) and well below the 2 %
// error of a mesh too coarse for alpha.
TEST(ExampleGrids, MeshReciprocalEnergyMatchesThePlainSum) {
  std::vector<Example> done;
  for (const char* file : {"dyn_water_lan", "dyn_water_nvt", "dyn_water_npt", "dyn_nma_lan", "dyn_nma_nvt",
                           "dyn_nma_npt"}) {
    SCOPED_TRACE(file);
    const auto lines = lines_of(kExamples / file);
    ASSERT_FALSE(lines.empty());
    Example ex;
    ex.file = file;
    ex.rc = std::stod(option_value(lines, "rlimg2"));
    ex.precision = std::stoi(option_value(lines, "Precision"));
    ex.splines = std::stoi(option_value(lines, "Splines"));
    ex.grid = std::stod(option_value(lines, "Grid"));
    ex.structure = first_structure(lines);
    ASSERT_EQ(option_value(lines, "PME"), "Yes");
    // Files of one structure with the same Ewald options are checked once.
    bool seen = false;
    for (const Example& d : done)
      seen = seen || (d.structure == ex.structure && d.rc == ex.rc && d.grid == ex.grid &&
                      d.precision == ex.precision && d.splines == ex.splines);
    if (seen) continue;
    done.push_back(ex);
    test::EwaldSystem plain, mesh;
    load(ex.structure, plain);
    load(ex.structure, mesh);
    // Neutral boxes: no background term enters the comparison.
    ASSERT_NEAR(plain.st.qtot, 0.0, 1e-9);
    const double e_plain = reciprocal(plain, ex, false);
    const double e_mesh = reciprocal(mesh, ex, true);
    EXPECT_EQ(plain.en.aper, mesh.en.aper);
    EXPECT_GT(std::abs(e_plain), 1.0);
    EXPECT_NEAR(e_mesh / e_plain, 1.0, 1e-4)
        << ex.structure << ": mesh " << mesh.en.nkx << "^3, order " << ex.splines << ", alpha " << mesh.en.aper
        << ", plain " << e_plain << ", mesh " << e_mesh;
  }
  EXPECT_EQ(done.size(), 2u);  // the water box and the solute box
}

}  // namespace
}  // namespace quendar
