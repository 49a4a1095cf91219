// Test support: a structure built in the shared state by hand, and a scratch copy of
// the test force-field directory that a test may break line by line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace fft {

namespace fs = std::filesystem;
using quendar::Partage;

inline std::string data_dir() { return std::string(QUENDAR_TEST_DATA) + "/ff"; }

// Cuts or blank-fills to exactly n characters, for the fixed-width text fields of the record: "HA"
// with n = 4 becomes "HA" and two blanks.
inline std::string pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// A copy of tests/data/ff in a fresh directory, made the force-field directory of p.
class ScratchFF {
 public:
  explicit ScratchFF(Partage& p) {
    static int serial = 0;
    // The process id separates test programs running at the same time, and the serial separates
    // several copies within one program.
    dir_ = fs::temp_directory_path() /
           ("quendar_ff_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& e : fs::directory_iterator(data_dir()))
      if (e.path().extension() == ".FFM") fs::copy_file(e.path(), dir_ / e.path().filename());
    // Takes effect only if no later code sets nomff again, as FFTest::SetUp does. The destructor
    // does not restore the old value.
    p.nomff = pad(dir_.string(), 1024);
  }
  ~ScratchFF() { fs::remove_all(dir_); }
  // Path of one of its files, as the messages name it.
  std::string path(const std::string& file) const { return (dir_ / file).string(); }

  // A file that cannot be opened gives an empty vector, not an error.
  std::vector<std::string> lines(const std::string& file) const {
    std::ifstream in(dir_ / file);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  void write(const std::string& file, const std::vector<std::string>& v) const {
    std::ofstream out(dir_ / file);
    for (const auto& l : v) out << l << '\n';
  }
  void write(const std::string& file, const std::string& text) const {
    // Written verbatim, so unlike the overload above this one can leave the last line without a
    // newline.
    std::ofstream(dir_ / file) << text;
  }
  // Replaces the first line that begins with `head` (all of them with all = true).
  void replace(const std::string& file, const std::string& head, const std::string& by,
               bool all = false) const {
    std::vector<std::string> v = lines(file);
    bool found = false;
    for (auto& l : v)
      if (l.rfind(head, 0) == 0 && (all || !found)) {
        l = by;
        found = true;
      }
    // On no match this returns from replace alone: the file stays unchanged and the calling test
    // goes on, marked as failed.
    ASSERT_TRUE(found) << head;
    write(file, v);
  }
  // Inserts a line before the first line that begins with `head`.
  void insert_before(const std::string& file, const std::string& head, const std::string& l) const {
    std::vector<std::string> v = lines(file);
    for (size_t k = 0; k < v.size(); ++k)
      if (v[k].rfind(head, 0) == 0) {
        // The insertion invalidates the loop's view of v, so the function writes and returns at
        // once.
        v.insert(v.begin() + static_cast<long>(k), l);
        write(file, v);
        return;
      }
    FAIL() << head;
  }
  void remove(const std::string& file, const std::string& head) const {
    // Drops every line that begins with head and, unlike replace, accepts that there may be none.
    std::vector<std::string> v = lines(file), w;
    for (const auto& l : v)
      if (l.rfind(head, 0) != 0) w.push_back(l);
    write(file, w);
  }
  std::string path() const { return dir_.string(); }

 private:
  fs::path dir_;
};

struct Atom {
  int type;
  std::string name;
  int z;
  double q = 0.0;
  double alpha = 0.0;
};

// A structure in a record: atoms (then `extra` pseudo-particles of type
// 100), bonds, angles and proper torsions derived from the bonds, given impropers,
// molecules as connected components, waters as groups of the table.
struct Structure {
  std::vector<Atom> atoms;
  std::vector<std::pair<int, int>> bonds;
  std::vector<std::array<int, 4>> impropers;
  std::vector<std::array<int, 3>> waters;  // O, H, H: not in the bond list
  int extra = 0;

  // Returns the 1-based atom number used in bonds, impropers and waters; atom n is atoms[n - 1].
  int add(const Atom& a) {
    atoms.push_back(a);
    return static_cast<int>(atoms.size());
  }
  void methanol() {
    // The charges cancel: 0.1 + 3 * 0.05 - 0.65 + 0.4 = 0. Only the oxygen has a nonzero alpha.
    const int c = add({1, "CT", 6, 0.1});
    const int h1 = add({2, "HA", 1, 0.05}), h2 = add({2, "HA", 1, 0.05}), h3 = add({2, "HA", 1, 0.05});
    const int o = add({3, "OH", 8, -0.65, 0.465});
    const int h = add({6, "HO", 1, 0.4});
    bonds.insert(bonds.end(), {{c, h1}, {c, h2}, {c, h3}, {c, o}, {o, h}});
  }
  // Neutral with the defaults, -0.8 + 2 * 0.4 = 0; a caller that changes one charge must change
  // the other to keep that.
  void water(double qo = -0.8, double qh = 0.4) {
    const int o = add({10, "OT", 8, qo, 1.2});
    const int h1 = add({21, "HT", 1, qh, 0.3}), h2 = add({21, "HT", 1, qh, 0.3});
    waters.push_back({o, h1, h2});
  }
  // N-methylacetamide CH3-C(=O)-NH-CH3.
  void nma() {
    const int c1 = add({1, "CT", 6}), h1 = add({2, "HA", 1}), h2 = add({2, "HA", 1}),
              h3 = add({2, "HA", 1});
    const int c = add({4, "C", 6, 0.5}), o = add({12, "O", 8, -0.5});
    const int n = add({14, "N", 7, -0.4}), hn = add({15, "H", 1, 0.4});
    const int c2 = add({1, "CT", 6}), h4 = add({2, "HA", 1}), h5 = add({2, "HA", 1}),
              h6 = add({2, "HA", 1});
    bonds.insert(bonds.end(), {{c1, h1}, {c1, h2}, {c1, h3}, {c1, c}, {c, o}, {c, n}, {n, hn},
                               {n, c2}, {c2, h4}, {c2, h5}, {c2, h6}});
    // The central atom comes first, followed by its three bonded neighbours.
    impropers.push_back({c, c1, n, o});
    impropers.push_back({n, c, c2, hn});
  }
  int sodium(double q = 1.0) { return add({30, "NA", 11, q, 0.24}); }

  void install(Partage& p) const;
};

// Derives every list from atoms, bonds, impropers, waters and extra, so these must be complete
// before the call. Atom numbers in the record start at 1, while the vectors here start at 0, hence
// the - 1 in the subscripts.
inline void Structure::install(Partage& p) const {
  using quendar::Array;
  using quendar::Range;
  const int nato = static_cast<int>(atoms.size());
  const int natc = nato + extra;
  p.nato = nato;
  p.natc = natc;
  p.ntot_part = natc;
  const int n = natc + 1;
  p.ntype.allocate(Range(0, n));
  p.chtype.allocate(Range(0, n));
  p.matom.allocate(Range(0, n));
  p.neq2.allocate(Range(0, n));
  p.neq_alc.allocate(Range(0, n));
  for (auto* a : {&p.qq, &p.qe, &p.agroup, &p.qs}) a->allocate(Range(0, n));
  for (auto* a : {&p.npere, &p.npera, &p.cqmet}) a->allocate(Range(0, n));
  for (auto* a : {&p.natvdw, &p.natpol, &p.natpol_inv, &p.natet, &p.natn, &p.nepol, &p.nmpol,
                  &p.marec, &p.nmet})
    a->allocate(Range(0, n));
  p.nlimita.allocate(Range(5), Range(0, n));
  p.qelec.deallocate();
  p.ncenter_atom_pp.deallocate();
  p.chtype(0) = "    ";
  for (int i = 1; i <= natc; ++i) {
    // Numbers above nato are the pseudo-particles: no charge but alpha 1.47, so npere is false and
    // npera true for them.
    const Atom a = i <= nato ? atoms[static_cast<size_t>(i - 1)] : Atom{100, "PP", 0, 0.0, 1.47};
    p.ntype(i) = a.type;
    p.chtype(i) = pad(a.name, 4);
    p.matom(i) = a.z;
    p.neq2(i) = i;
    p.qq(i) = a.q;
    p.qe(i) = a.q;
    p.agroup(i) = a.alpha;
    p.npere(i) = std::abs(a.q) > 1e-4;
    p.npera(i) = a.alpha > 1e-4;
  }
  p.nbond = static_cast<int>(bonds.size());
  // Keeps one column allocated when there are no bonds, as with water alone; nbond stays 0, so the
  // loop below does nothing.
  p.mbond.allocate(Range(2), Range(std::max(1, p.nbond)));
  std::vector<std::vector<int>> adj(static_cast<size_t>(nato) + 1);
  for (int b = 1; b <= p.nbond; ++b) {
    const auto [i, j] = bonds[static_cast<size_t>(b - 1)];
    p.mbond(1, b) = i;
    p.mbond(2, b) = j;
    adj[static_cast<size_t>(i)].push_back(j);
    adj[static_cast<size_t>(j)].push_back(i);
  }
  std::vector<std::array<int, 3>> ang;
  // Starting y at x + 1 takes each neighbour pair once, with the apex in the middle. Methanol
  // gives 6 angles at CT and 1 at OH.
  for (int c = 1; c <= nato; ++c) {
    const auto& a = adj[static_cast<size_t>(c)];
    for (size_t x = 0; x < a.size(); ++x)
      for (size_t y = x + 1; y < a.size(); ++y) ang.push_back({a[x], c, a[y]});
  }
  for (const auto& w : waters) ang.push_back({w[1], w[0], w[2]});
  p.nang = static_cast<int>(ang.size());
  p.mangle.allocate(Range(3), Range(std::max(1, p.nang)));
  for (int k = 1; k <= p.nang; ++k)
    for (int d = 0; d < 3; ++d) p.mangle(d + 1, k) = ang[static_cast<size_t>(k - 1)][static_cast<size_t>(d)];
  std::vector<std::array<int, 4>> tor;
  // Each bond is the central pair b-c, extended by a neighbour at either end; a != d rejects
  // three-membered rings. In methanol only CT-OH has neighbours on both sides, giving 3 torsions.
  for (const auto& [b, c] : bonds)
    for (const int a : adj[static_cast<size_t>(b)])
      for (const int d : adj[static_cast<size_t>(c)])
        if (a != c && d != b && a != d) tor.push_back({a, b, c, d});
  const int nprop = static_cast<int>(tor.size());
  tor.insert(tor.end(), impropers.begin(), impropers.end());
  p.ntor = {};
  // Both entries are running ends: propers fill 1..ntor(1) and impropers ntor(1) + 1..ntor(2).
  // N-methylacetamide gives 16 and 18.
  p.ntor(1) = nprop;
  p.ntor(2) = static_cast<int>(tor.size());
  p.mtor.allocate(Range(4), Range(0, std::max<int>(1, static_cast<int>(tor.size()))));
  for (size_t k = 0; k < tor.size(); ++k)
    for (int d = 0; d < 4; ++d) p.mtor(d + 1, static_cast<int>(k) + 1) = tor[k][static_cast<size_t>(d)];

  // Molecules: connected components of the bonds and water groups, in atom order.
  std::vector<int> comp(static_cast<size_t>(nato) + 1, 0);
  // Water bonds join adj only now, after the angles and torsions are derived; added earlier, they
  // would make the angle loop produce each H-O-H a second time.
  for (const auto& w : waters)
    for (const int a : {w[1], w[2]}) {
      adj[static_cast<size_t>(w[0])].push_back(a);
      adj[static_cast<size_t>(a)].push_back(w[0]);
    }
  std::vector<std::vector<int>> mols;
  // The lowest atom not yet reached starts each molecule. Atoms are marked when pushed, so a ring
  // cannot push one twice. The last pushed is taken first: methanol alone comes out as 1, 5, 6, 4,
  // 3, 2.
  for (int i = 1; i <= nato; ++i) {
    if (comp[static_cast<size_t>(i)]) continue;
    mols.emplace_back();
    std::vector<int> stack{i};
    comp[static_cast<size_t>(i)] = static_cast<int>(mols.size());
    while (!stack.empty()) {
      const int a = stack.back();
      stack.pop_back();
      mols.back().push_back(a);
      for (const int b : adj[static_cast<size_t>(a)])
        if (!comp[static_cast<size_t>(b)]) {
          comp[static_cast<size_t>(b)] = static_cast<int>(mols.size());
          stack.push_back(b);
        }
    }
  }
  p.molecule_tot_num = static_cast<int>(mols.size());
  p.nmolec.allocate(Range(0, std::max<int>(1, p.molecule_tot_num)));
  p.molec.allocate(Range(std::max(1, nato)));
  int k = 0;
  for (size_t m = 0; m < mols.size(); ++m) {
    for (const int a : mols[m]) p.molec(++k) = a;
    // Stores the position of the molecule's last atom in molec, not its size: water followed by
    // methanol gives 3 and 9.
    p.nmolec(static_cast<int>(m) + 1) = k;
  }

  // At least 20 groups of eight slots: 9 atoms give 20 groups and 160 slots, 50 atoms give 25 and
  // 200.
  p.maxmol = std::max(20, nato / 2);
  p.molh.allocate(Range(8 * p.maxmol));
  p.molh_alc.allocate(Range(p.maxmol));
  p.nwi = 1;
  // Without waters the range 1..0 is empty. Group g starts at slot 8g - 7, so group 2 puts O, H, H
  // in slots 9, 10, 11.
  p.nwf = static_cast<int>(waters.size());
  for (int g = 1; g <= p.nwf; ++g)
    for (int s = 0; s < 3; ++s) p.molh(8 * g - 7 + s) = waters[static_cast<size_t>(g - 1)][static_cast<size_t>(s)];
}

// A fresh record with the test force-field directory, and the listing captured.
class FFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quendar::io::reset_units();
    quendar::io::set_listing(&out);
    // Selects the shared, unmodified files. A test that edits them has to build its ScratchFF
    // after this line for nomff to name the copy.
    st.nomff = pad(data_dir(), 1024);
    st.cmodlh = "hovik";
    st.cmodtp = false;
    // cwork and work hold the same run type as text and as enum value, so change them together.
    st.cwork = "dyE";
    st.work = quendar::WorkType::dyE;
  }
  void TearDown() override { quendar::io::reset_units(); }

  // Runs f, expecting the error stop; returns the listing.
  template <class F>
  std::string stops(F&& f, int status = 1) {
    // Clears earlier output so that the returned text belongs to f alone. Exceptions other than
    // run_stopped pass through to the test framework.
    out.str("");
    try {
      f();
    } catch (const quendar::run_stopped& e) {
      EXPECT_EQ(e.status, status);
      return out.str();
    }
    // A non-fatal failure, because the fatal macros return without a value and cannot be used in a
    // function returning a string.
    ADD_FAILURE() << "no stop; listing:\n" << out.str();
    return out.str();
  }

  std::ostringstream out;
  Partage st;
  // Built from st, so it must stay declared after it.
  quendar::Themes t{st};
};

}  // namespace fft
