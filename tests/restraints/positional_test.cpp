// Restrained classes, their frames and references, and the positional restraint
// energy: finite-difference gradients, invariance under rigid motion of a class,
// target files and their refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/stop.hpp"
#include "builder.hpp"
#include "restraints/class_frames.hpp"
#include "restraints/positional_restraints.hpp"
#include "restraints/restrained_classes.hpp"

namespace quendar {
namespace {

// Eight atoms: names " CA " (1-4), " CB " (5, 6), " O  " (7), " N  " (8).
const std::vector<test::AtomSpec> atoms = {
    {{0.1, 0.2, -0.3}, 6, 1, 12.0}, {{1.4, 0.1, 0.2}, 6, 1, 12.0},  {{1.9, 1.3, -0.1}, 6, 1, 12.0},
    {{0.6, 1.8, 1.0}, 6, 1, 12.0},  {{-1.2, 2.0, 0.7}, 6, 1, 12.0}, {{0.5, -1.7, 1.6}, 6, 1, 12.0},
    {{-0.9, -0.8, -1.4}, 8, 1, 16.0}, {{2.2, -0.6, 0.9}, 7, 1, 14.0}};

class Positional : public ::testing::Test {
 protected:
  Partage p;
  Themes t{p};
  void SetUp() override { make("pos"); }
  // The morphological class of an optimisation: the heavy atoms of segment PROT
  // (atoms 1 to 4), restrained to the shape of a target file.
  void protein_class() {
    for (int32_t i = 1; i <= 8; ++i) p.segn(i) = i <= 4 ? "PROT" : "WAT ";
    p.cancla = true;
    p.work = WorkType::opt;
    p.cla_type(1) = "segname";
    p.cla_type(2) = "PROT";
    p.natomh.fill(0);
  }
  void make(const char* kind) {
    p = Partage{};
    test::build(p, atoms, {});
    const char* names[8] = {" CA ", " CA ", " CA ", " CA ", " CB ", " CB ", " O  ", " N  "};
    p.neq2.allocate(Range(0, 9));
    for (int32_t i = 1; i <= 8; ++i) {
      p.apdb(i) = names[i - 1];
      p.neq2(i) = i;
      p.ecor(i) = 1.0 + 0.1 * i;
    }
    p.cfix = true;
    p.xa.allocate(Range(24));
    p.nalpha.allocate(Range(0, 11), Range(0, 10));
    for (int32_t i = 1; i <= 10; ++i) {
      p.tfix(i) = kind;
      p.ckfix(i) = 3.0;
    }
    // Classes: the four CA; the two CB, O with N, and the CB again are too small
    // to be restrained.
    p.natomh(1) = 1;
    p.catomh(1, 1) = " CA ";
    p.natomh(2) = 1;
    p.catomh(1, 2) = " CB ";
    p.natomh(3) = 2;
    p.catomh(1, 3) = " O  ";
    p.catomh(2, 3) = " N  ";
    p.natomh(4) = 1;
    p.catomh(1, 4) = " CB ";
    p.cfirst = true;
  }
  void axe(const std::vector<double>& x, double& e, std::vector<double>& g, double& w) {
    if (p.cfirst) axe_fix_setup(t.copt, t.rr, t.st, t.dom, x.data());
    axe_fix(t.rr, t.st, t.dom, x.data(), e, g.data(), w);
  }
  void classes() { defcon(t.copt, t.aopt, t.st, t.top, t.fopt, t.run, t.dyopt, true, 6, p.g_x); }
  double eval(const std::vector<double>& x, std::vector<double>* g = nullptr) {
    std::vector<double> gl(x.size(), 0.0);
    double e = 0.0, w = 0.0;
    // The set-ups run where the evaluation plan runs them: on the structure's first
    // evaluation.
    if (p.cfirst) enefix_setup(t.copt, t.rr, t.top, t.dyopt, t.chk);
    enefix(t.copt, t.rr, p.cdyn, t.st, t.top, t.eopt, t.sopt, x.data(), e, gl.data(), w);
    if (g) *g = gl;
    return e;
  }
  std::vector<double> coords() const { return std::vector<double>(p.g_x.begin(), p.g_x.end()); }
};

// The structure moved off its references: each coordinate shifted by a smooth
// function of the atom.
std::vector<double> distort(std::vector<double> x) {
  for (size_t i = 0; i < x.size(); ++i) x[i] += 0.15 * std::sin(1.7 * i + 0.3);
  return x;
}

std::vector<double> rigid(const std::vector<double>& x) {
  const double n[3] = {2.0 / 7, 3.0 / 7, 6.0 / 7};
  return test::rigid_motion(x, n, 1.1, -1.5);
}

TEST_F(Positional, ClassesBoundsAndReferences) {
  classes();
  EXPECT_TRUE(p.cfix);
  EXPECT_EQ(p.mnatoh(0), 0);
  EXPECT_EQ(p.mnatoh(1), 4);
  EXPECT_EQ(p.mnatoh(4), 4);
  EXPECT_EQ(p.nca(1), 4);
  EXPECT_EQ(p.nca(2), 2);
  EXPECT_EQ(p.nca(3), 2);
  // Frame slots 1, 3, 5, 7 handed out in class order; the first frame atom is the
  // first class atom.
  EXPECT_EQ(p.nalpha(0, 0), 9);
  EXPECT_EQ(p.nalpha(1, 0), 1);
  EXPECT_EQ(p.nalpha(5, 0), 7);
  // References of a class from its own coordinates: the first frame atom lies on u,
  // the second in the u-v plane (1e-12 Å: rounding of the rotation).
  const int32_t second = p.nalpha(2, 0);
  int32_t k2 = 0;
  for (int32_t k = 1; k <= 4; ++k)
    if (p.nalpha(k, 1) == second) k2 = k;
  ASSERT_GT(k2, 1);
  EXPECT_NEAR(p.xa(2), 0.0, 1e-12);
  EXPECT_NEAR(p.xa(3), 0.0, 1e-12);
  EXPECT_NEAR(p.xa(3 * k2), 0.0, 1e-12);
  // The structure at its references has no restraint energy.
  EXPECT_NEAR(eval(coords()), 0.0, 1e-20);
}

TEST_F(Positional, FiniteDifferenceGradientOfEveryKind) {
  for (const char* kind : {"pos", "dir", "axe"}) {
    SCOPED_TRACE(kind);
    make(kind);
    if (std::string(kind) == "axe") p.axial_dens = "Y";
    classes();
    const std::vector<double> x = distort(coords());
    std::vector<double> g;
    const double e = eval(x, &g);
    EXPECT_GT(e, 1e-4);
    // Central differences, step 1e-6 Å: truncation ~1e-12, rounding ~1e-10 for
    // energies of order 1, so 1e-7 bounds them.
    for (size_t c = 0; c < x.size(); ++c) {
      std::vector<double> xp = x, xm = x;
      xp[c] += 1e-6;
      xm[c] -= 1e-6;
      EXPECT_NEAR(g[c], (eval(xp) - eval(xm)) / 2e-6, 1e-7) << "coordinate " << c;
    }
    // Translation of everything leaves every class energy and the gradient sum (1e-12).
    for (int a = 0; a < 3; ++a) {
      double s = 0.0;
      for (size_t i = a; i < g.size(); i += 3) s += g[i];
      EXPECT_NEAR(s, 0.0, 1e-12);
    }
  }
}

TEST_F(Positional, RigidMotionOfAClassCostsNothing) {
  // "pos" and "dir" measure in the frame of the class: a rotated and shifted copy
  // has zero energy and gradient (1e-20 kcal/mol, 1e-9 kcal/mol/Å: roundings of
  // offsets near 1 Å squared, and of the frame).
  for (const char* kind : {"pos", "dir"}) {
    SCOPED_TRACE(kind);
    make(kind);
    classes();
    std::vector<double> g;
    EXPECT_NEAR(eval(rigid(coords()), &g), 0.0, 1e-20);
    for (double v : g) EXPECT_NEAR(v, 0.0, 1e-9);
  }
  // "dir" ignores the length of an offset along its reference direction: every
  // atom moved away from its class centre by 30 percent costs nothing.
  make("dir");
  classes();
  std::vector<double> x = coords();
  double c[3] = {0, 0, 0};
  for (int32_t k = 1; k <= p.nca(1); ++k)
    for (int a = 0; a < 3; ++a) c[a] += p.g_x(3 * p.nalpha(k, 1) - 2 + a) / p.nca(1);
  for (int32_t k = 1; k <= p.nca(1); ++k)
    for (int a = 0; a < 3; ++a) {
      const int64_t q = 3 * p.nalpha(k, 1) - 3 + a;
      x[q] = c[a] + 1.3 * (x[q] - c[a]);
    }
  EXPECT_NEAR(eval(x), 0.0, 1e-20);
}

// The energy of the first class alone, as the free-energy estimators take it: the
// class-1 share of the restraint energy to the bit (other classes moved away), no
// energy for a rigid motion, for "dir" under a uniform scaling of the class (which
// "pos" restrains), and none from a class that is not "pos" or "dir".
TEST_F(Positional, FirstClassEnergyAlone) {
  for (const char* kind : {"pos", "dir"}) {
    SCOPED_TRACE(kind);
    make(kind);
    p.natomh(2) = p.natomh(3) = p.natomh(4) = 0;  // class 1 alone in enefix
    classes();
    ASSERT_EQ(p.nca(1), 4);
    const std::vector<double> x = distort(coords());
    const double e = eval(x);
    ASSERT_GT(e, 1e-4);
    EXPECT_EQ(class_one_energy(t.copt, t.st, t.top, 3.0, &p.xa(1), x.data()), e);
    EXPECT_EQ(class_one_energy(t.copt, t.st, t.top, 6.0, &p.xa(1), x.data()), 2.0 * e);
    EXPECT_NEAR(class_one_energy(t.copt, t.st, t.top, 3.0, &p.xa(1), rigid(coords()).data()), 0.0, 1e-20);
    // Every class atom 30 percent farther from the class centre.
    std::vector<double> scaled = coords();
    double c[3] = {0, 0, 0};
    for (int32_t k = 1; k <= 4; ++k)
      for (int a = 0; a < 3; ++a) c[a] += p.g_x(3 * p.nalpha(k, 1) - 2 + a) / 4;
    for (int32_t k = 1; k <= 4; ++k)
      for (int a = 0; a < 3; ++a) {
        const int64_t q = 3 * p.nalpha(k, 1) - 3 + a;
        scaled[q] = c[a] + 1.3 * (scaled[q] - c[a]);
      }
    const double es = class_one_energy(t.copt, t.st, t.top, 3.0, &p.xa(1), scaled.data());
    if (std::string(kind) == "dir") {
      EXPECT_NEAR(es, 0.0, 1e-20);
    } else {
      EXPECT_GT(es, 1e-3);
    }
  }
  make("axe");
  classes();
  EXPECT_EQ(class_one_energy(t.copt, t.st, t.top, 3.0, &p.xa(1), distort(coords()).data()), 0.0);
}

TEST_F(Positional, SmallClassesAddNothingAndKeepLaterReferences) {
  // Class 2 (two CB) is not evaluated; class 3 (O, N) neither; class 1 still uses
  // its own block and slot: moving only the CB and O, N atoms changes nothing.
  classes();
  std::vector<double> x = coords();
  for (int32_t a : {5, 6, 7, 8})
    for (int c = 0; c < 3; ++c) x[3 * a - 3 + c] += 0.4 * (c + 1);
  std::vector<double> g;
  EXPECT_NEAR(eval(x, &g), 0.0, 1e-20);
  for (int32_t a : {5, 6, 7, 8})
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g[3 * a - 3 + c], 0.0);
  // Statistics: one column per class atom, classes apart.
  EXPECT_EQ(p.efix_detail.ubound(2), 10);
  EXPECT_EQ(p.efix_detail(1, 1), 1.0);
  EXPECT_EQ(p.efix_detail(1, 5), 0.0);
}

TEST_F(Positional, ForceConstantRampDuringThermalisation) {
  classes();
  const std::vector<double> x = distort(coords());
  const double e0 = eval(x);
  p.cfirst = false;
  p.ntherm = 2;
  p.nstept = 5;
  p.npasdyn = 1;
  p.dfixli = 2.0;
  p.cdyn = true;
  // First evaluation of the structure: dtfix = 1/10; dtfixi restarts at 0.
  p.cfirst = true;
  p.dtfixi = 7.0;
  EXPECT_NEAR(eval(x), e0 * 0.9 * 0.9, 1e-12 * e0);
  p.cfirst = false;
  EXPECT_NEAR(eval(x), e0 * 0.8 * 0.8, 1e-12 * e0);
  EXPECT_NEAR(p.ckfix(1), 3.0 * 0.64, 1e-12);
}

TEST_F(Positional, AxialCentreRestraint) {
  p.dlx = 10.0;
  p.dly = 20.0;
  p.dlz = 15.0;
  p.dom_nato = 8;
  std::vector<double> x = coords();
  std::vector<double> g(x.size(), 0.0);
  double e = 0.0, w = 0.0;
  axe(x, e, g, w);
  // The heavy atom nearest y = 0 holds its offset: nothing at the start.
  EXPECT_EQ(p.nat_vec, 2);
  EXPECT_TRUE(p.caxe_fix);
  EXPECT_NEAR(e, 0.0, 1e-24);
  p.cfirst = false;
  x = distort(x);
  const auto energy = [&](const std::vector<double>& y) {
    std::vector<double> gl(y.size(), 0.0);
    double ee = 0.0, ww = 0.0;
    axe(y, ee, gl, ww);
    return ee;
  };
  std::fill(g.begin(), g.end(), 0.0);
  e = 0.0;
  axe(x, e, g, w);
  EXPECT_GT(e, 1e-3);
  // Quadratic energy: central differences exact up to rounding (1e-8).
  for (size_t c = 0; c < x.size(); ++c) {
    std::vector<double> xp = x, xm = x;
    xp[c] += 1e-5;
    xm[c] -= 1e-5;
    EXPECT_NEAR(g[c], (energy(xp) - energy(xm)) / 2e-5, 1e-8) << c;
  }
}

TEST_F(Positional, MorphologicalClassFromTargetFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quendar_xla_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, int32_t p1, int32_t p2, int bad_line, int lines) {
    std::ofstream f(dir / name);
    char b[128];
    std::snprintf(b, sizeof b, "%-67s%6d %6d", "target", p1, p2);
    f << b << "\n";
    for (int n = 1; n <= lines; ++n) {
      const double* r = atoms[n - 1].r.data();
      if (n == bad_line)
        std::snprintf(b, sizeof b, "%6s%12s%12.5f%12.5f", "", "1.2x", r[1], r[2]);
      else
        std::snprintf(b, sizeof b, "%6s%12.5f%12.5f%12.5f", "", r[0] + 0.5, r[1], r[2]);
      f << b << "\n";
    }
  };
  protein_class();
  const auto target = [&](const std::string& name) {
    p.nomcla_cible = (dir / name).string();
    p.nomcla_cible.resize(1024, ' ');
  };
  write("good.xla", 1, 3, 0, 8);
  target("good.xla");
  {
    test::Listing l;
    classes();
    EXPECT_NE(l.text().find(" index     0     1     2     3"), std::string::npos);
  }
  EXPECT_EQ(p.mnatoh(0), 1);
  EXPECT_EQ(p.nca(1), 4);
  EXPECT_TRUE(p.cfix);
  // The target shape is a shifted copy of the structure: no restraint energy.
  EXPECT_NEAR(eval(coords()), 0.0, 1e-20);
  // The neighbour shell adds heavy atoms within cla_dist of the selection (N at
  // 1.27 Å of atom 2).
  p.cla_dist = 1.6;
  classes();
  EXPECT_EQ(p.nca(1), 5);
  EXPECT_EQ(p.nalpha(5, 1), 8);
  p.cla_dist = 0.0;

  struct Bad {
    const char* file;
    int32_t p1, p2;
    int bad, lines;
    const char* message;
  };
  const std::vector<Bad> bad = {
      {"bad_field.xla", 1, 3, 4, 8, "bad_field.xla ligne 5"},
      {"short.xla", 1, 3, 0, 6, " Erreur lecture fichier .xla defcon "},
      {"big_atom.xla", 1, 9, 0, 8, "big_atom.xla ligne 1"},
      {"negative_atom.xla", -2, 3, 0, 8, "negative_atom.xla ligne 1"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.file);
    write(b.file, b.p1, b.p2, b.bad, b.lines);
    target(b.file);
    test::Listing l;
    EXPECT_THROW(classes(), run_stopped);
    EXPECT_NE(l.text().find(b.message), std::string::npos) << l.text();
  }
  // A selection that finds no atom stops.
  target("good.xla");
  p.cla_type(2) = "NONE";
  {
    test::Listing l;
    EXPECT_THROW(classes(), run_stopped);
    EXPECT_NE(l.text().find(" Erreur contrainte morphologique : aucun atome identifie, must stop"),
              std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// A target whose reference atoms coincide (every atom at one point, or the class
// grown by its distance around such a point) spans no frame: the run stops with a
// message naming the file and the class instead of indexing the missing second
// frame atom (a read before the coordinates).
TEST_F(Positional, DegenerateTargetIsRefused) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quendar_xla_flat_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  protein_class();
  for (const double dist : {0.0, 1.6}) {
    SCOPED_TRACE(dist);
    const std::string name = (dir / "flat.xla").string();
    {
      std::ofstream f(name);
      char b[128];
      std::snprintf(b, sizeof b, "%-67s%6d %6d", "target", 1, 3);
      f << b << "\n";
      for (int n = 1; n <= 8; ++n) {
        std::snprintf(b, sizeof b, "%6s%12.5f%12.5f%12.5f", "", 1.0, 2.0, 3.0);
        f << b << "\n";
      }
    }
    p.nomcla_cible = name;
    p.nomcla_cible.resize(1024, ' ');
    p.cla_dist = dist;
    test::Listing l;
    EXPECT_THROW(classes(), run_stopped);
    EXPECT_NE(l.text().find("reference atoms of restrained class 1 of " + name), std::string::npos) << l.text();
    EXPECT_NE(l.text().find("coincide: no frame can be built, must stop"), std::string::npos) << l.text();
  }
  p.cla_dist = 0.0;
  std::filesystem::remove_all(dir);
}

TEST_F(Positional, ChelatingClassesAndNoClassAtAll) {
  p.natomh.fill(0);
  p.cmet = true;
  p.nmono = 1;
  p.mono.allocate(Range(1, 200));
  p.nmetal.allocate(Range(1, 200));
  p.mono(1) = 50;
  p.nlist = 1;
  p.nmetal(1) = 51;
  p.rmetal = 1.5;
  p.ntype(2) = 50;  // metal
  p.ntype(1) = p.ntype(3) = 51;  // chelating type: 1 at 1.40 Å, 3 at 1.33 Å
  p.chtype.allocate(Range(0, 8));
  p.resid.allocate(Range(0, 8));
  for (int32_t i = 0; i <= 8; ++i) p.chtype(i) = "ZN  ";
  test::Listing l;
  classes();
  EXPECT_EQ(p.mnatoh(2), 1);
  EXPECT_EQ(p.nca(1), 3);
  EXPECT_NE(l.text().find("  - Liste des atomes chelatants : "), std::string::npos);
  EXPECT_NE(l.text().find("    2 ZN     1  CA     0   1.396"), std::string::npos) << l.text();
  EXPECT_NE(l.text().find("  - Fin liste des atomes chelatants "), std::string::npos);
  // Without any class the restraint is off for the structure.
  make("pos");
  p.natomh.fill(0);
  classes();
  EXPECT_FALSE(p.cfix);
}

}  // namespace
}  // namespace quendar
