// Small hand-made structures for the restraint and constraint tests: atoms with
// positions, atomic numbers and types, bonds with reference lengths, and the angle
// and per-atom lists that the set-up derives from them.
#pragma once

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "io/units.hpp"
#include "state/partage.hpp"

namespace quendar::test {

struct AtomSpec {
  std::array<double, 3> r;
  int32_t z = 6;     // atomic number (1 hydrogen, 0 ghost site)
  int32_t type = 1;  // force-field type
  double mass = 12.0;
};

struct BondSpec {
  int32_t a, b;
  double r0;
};

// Fills the structure records of p with the atoms and bonds, every atom a centre,
// one angle per pair of bonds meeting at an atom.
inline void build(Partage& p, const std::vector<AtomSpec>& atoms,
                  const std::vector<BondSpec>& bonds) {
  const int32_t n = static_cast<int32_t>(atoms.size());
  p.nato = p.natc = p.ntot_part = n;
  p.ntot_partc = 3 * n;
  p.dom_nato = p.dom_natc = p.dom_ntot_part = n;
  p.dom_ntot_partc = 3 * n;
  p.ndfc_init = p.ndfr_init = 3 * n - 6;
  p.matom.allocate(Range(0, n));
  p.ntype.allocate(Range(0, n));
  p.cmatom.allocate(Range(0, n));
  p.neq.allocate(Range(0, n + 1));
  p.apdb.allocate(Range(0, n));
  p.segn.allocate(Range(0, n));
  p.ecor.allocate(Range(0, n));
  p.qq.allocate(Range(0, n));
  p.g_x.allocate(Range(1, 3 * n));
  for (int32_t i = 1; i <= n; ++i) {
    const AtomSpec& s = atoms[i - 1];
    p.matom(i) = s.z;
    p.ntype(i) = s.type;
    p.cmatom(i) = s.mass;
    p.neq(i) = i;
    p.apdb(i) = "    ";
    p.segn(i) = "SEG1";
    p.ecor(i) = 1.0;
    for (int c = 0; c < 3; ++c) p.g_x(3 * i - 2 + c) = s.r[c];
  }
  const int32_t nb = static_cast<int32_t>(bonds.size());
  p.nbond = nb;
  p.mbond.allocate(Range(1, 2), Range(0, std::max(nb, 1)));
  p.ntbond.allocate(Range(0, std::max(nb, 1)));
  p.r0.allocate(Range(0, std::max(nb, 1)));
  p.list_stretch.allocate(Range(0, 6), Range(1, n));
  for (int32_t k = 1; k <= nb; ++k) {
    p.mbond(1, k) = bonds[k - 1].a;
    p.mbond(2, k) = bonds[k - 1].b;
    p.ntbond(k) = k;
    p.r0(k) = bonds[k - 1].r0;
    for (int32_t a : {bonds[k - 1].a, bonds[k - 1].b}) p.list_stretch(++p.list_stretch(0, a), a) = k;
  }
  // Angles a-i-b for every pair of bonds at i.
  std::vector<std::array<int32_t, 3>> ang;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j1 = 1; j1 <= p.list_stretch(0, i); ++j1)
      for (int32_t j2 = j1 + 1; j2 <= p.list_stretch(0, i); ++j2) {
        const auto other = [&](int32_t k) {
          return p.mbond(1, k) == i ? p.mbond(2, k) : p.mbond(1, k);
        };
        ang.push_back({other(p.list_stretch(j1, i)), i, other(p.list_stretch(j2, i))});
      }
  p.nang = static_cast<int32_t>(ang.size());
  p.mangle.allocate(Range(1, 3), Range(0, std::max<int32_t>(p.nang, 1)));
  p.list_bending.allocate(Range(0, 20), Range(1, n));
  for (int32_t a = 1; a <= p.nang; ++a)
    for (int r = 0; r < 3; ++r) {
      p.mangle(r + 1, a) = ang[a - 1][r];
      const int32_t at = ang[a - 1][r];
      p.list_bending(++p.list_bending(0, at), at) = a;
    }
  p.maxmol = 8;
  p.molh.allocate(Range(1, 8 * p.maxmol));
  p.molh_alc.allocate(Range(1, p.maxmol));
}

// Molecules of consecutive atoms, molecule m ending at atom ends[m - 1], and the
// total mass with its inverse (the mass balance of the droplet restraint).
inline void molecules(Partage& p, const std::vector<int32_t>& ends) {
  const int32_t nm = static_cast<int32_t>(ends.size());
  p.molecule_tot_num = nm;
  p.nmolec.allocate(Range(0, nm));
  p.molec.allocate(Range(1, p.nato));
  p.nmolec(0) = 0;
  for (int32_t m = 1; m <= nm; ++m) p.nmolec(m) = ends[size_t(m - 1)];
  for (int32_t i = 1; i <= p.nato; ++i) p.molec(i) = i;
  p.cmastot = 0.0;
  for (int32_t i = 1; i <= p.nato; ++i) p.cmastot += p.cmatom(i);
  p.dmastot = 1.0 / p.cmastot;
  p.dom_natc = p.natc;
}

// Methane: C at the origin, H along the tetrahedral directions at `len` Å.
inline std::vector<AtomSpec> methane(double len) {
  const double s = len / std::sqrt(3.0);
  return {{{0, 0, 0}, 6, 1, 12.011},  {{s, s, s}, 1, 2, 1.008},    {{-s, -s, s}, 1, 2, 1.008},
          {{-s, s, -s}, 1, 2, 1.008}, {{s, -s, -s}, 1, 2, 1.008}};
}

inline std::vector<BondSpec> methane_bonds(double r0) {
  return {{1, 2, r0}, {1, 3, r0}, {1, 4, r0}, {1, 5, r0}};
}

inline const double* xyz(const Partage& p, int32_t i) { return p.g_x.base() + 3 * i - 2; }

inline double dist(const Partage& p, int32_t a, int32_t b) {
  const double* u = xyz(p, a);
  const double* v = xyz(p, b);
  return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                   (u[2] - v[2]) * (u[2] - v[2]));
}

// Rotation by t rad about the unit axis n, then a shift of (1, 2, 3) times `step`,
// of every particle.
inline std::vector<double> rigid_motion(const std::vector<double>& x, const double n[3], double t,
                                        double step) {
  const double c = std::cos(t), s = std::sin(t);
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); i += 3) {
    const double* r = &x[i];
    const double nd = n[0] * r[0] + n[1] * r[1] + n[2] * r[2];
    const double cr[3] = {n[1] * r[2] - n[2] * r[1], n[2] * r[0] - n[0] * r[2], n[0] * r[1] - n[1] * r[0]};
    for (int k = 0; k < 3; ++k) y[i + k] = r[k] * c + cr[k] * s + n[k] * nd * (1 - c) + step * (k + 1);
  }
  return y;
}

// Captures the listing while it lives.
struct Listing {
  std::ostringstream out;
  Listing() { io::set_listing(&out); }
  ~Listing() { io::set_listing(nullptr); }
  std::string text() const { return out.str(); }
};

}  // namespace quendar::test
