// The energy components printed by the executable for small real structures,
// against direct evaluations written here from the force-field parameters: the
// bonded sums, the pair sums over the non-excluded pairs, and the induced dipoles
// from a plain fixed-point iteration of the saturating law.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "fixture.hpp"

namespace quendar::test {

namespace {

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

constexpr double coulomb = 331.9051271;  // kcal·Å/(mol·e²)
constexpr double pi = 3.141592653589793;

// What the structure files say about each atom.
struct Atom {
  int type = 0;
  std::string name;  // force-field type name (chtype)
  double qq = 0, qe = 0, alpha = 0;
  Vec x{};
};

struct Structure {
  std::vector<Atom> atoms;  // 0-based here
  std::vector<std::pair<int, int>> bonds;
};

Structure read_structure(const std::string& base) {
  Structure s;
  std::ifstream sle(base + ".sle");
  std::string line;
  for (int k = 0; k < 5; ++k) std::getline(sle, line);
  while (std::getline(sle, line) && line.rfind("bond block", 0) != 0) {
    std::istringstream w(line);
    Atom a;
    int z;
    double mass;
    w >> z >> a.name >> a.type >> mass >> a.qq >> a.qe >> a.alpha;
    s.atoms.push_back(a);
  }
  for (int k = 0; k < 3; ++k) std::getline(sle, line);
  int i, j;
  while (sle >> i >> j) s.bonds.push_back({i - 1, j - 1});
  std::ifstream xyz(base + ".xyz");
  size_t n;
  xyz >> n;
  for (size_t k = 0; k < n; ++k) {
    int num;
    xyz >> num >> s.atoms[k].x[0] >> s.atoms[k].x[1] >> s.atoms[k].x[2];
  }
  return s;
}

// Pair parameters of REP.FFM: Born–Mayer exponent and prefactor, field damping
// exponent and dispersion coefficient of each unordered type pair.
struct PairPar {
  double rexp = 0, rvw1 = 0, damp = 0, cdet = 0;
};

std::map<std::pair<int, int>, PairPar> read_rep(const std::string& file) {
  std::map<std::pair<int, int>, PairPar> t;
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream w(line);
    int i, j;
    PairPar p;
    if (!(w >> i >> j >> p.rexp >> p.rvw1 >> p.damp >> p.cdet)) continue;
    t[{i, j}] = t[{j, i}] = p;
  }
  return t;
}

// Quintic switch 1 at t ≤ 0, 0 at t ≥ 1.
double smooth(double t) {
  if (t < 0) return 1.0;
  if (t > 1) return 0.0;
  return 1 - 10 * t * t * t + 15 * t * t * t * t - 6 * t * t * t * t * t;
}

double dihedral(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
  const Vec u = sub(a, b), v = sub(c, b), w = sub(d, c);
  const Vec n1 = cross(u, v), n2 = cross(w, v);
  double cs = dot(n1, n2) / (norm(n1) * norm(n2));
  cs = std::max(-1.0, std::min(1.0, cs));
  return std::acos(cs);
}

double angle(const Vec& i, const Vec& j, const Vec& k) {
  const Vec u = sub(i, j), v = sub(k, j);
  return std::acos(dot(u, v) / (norm(u) * norm(v)));
}

// Neighbour sets from the bond list (the water O–H bonds included).
std::vector<std::set<int>> neighbours(const Structure& s) {
  std::vector<std::set<int>> nb(s.atoms.size());
  for (auto [i, j] : s.bonds) {
    nb[i].insert(j);
    nb[j].insert(i);
  }
  return nb;
}

// Pairs removed from the charge and pair terms: bonded and angle neighbours.
bool excluded(const std::vector<std::set<int>>& nb, int i, int j) {
  if (nb[i].count(j)) return true;
  for (int k : nb[i])
    if (nb[k].count(j)) return true;
  return false;
}

bool one_four(const std::vector<std::set<int>>& nb, int i, int j) {
  if (excluded(nb, i, j)) return false;
  for (int k : nb[i])
    for (int l : nb[k])
      if (l != i && nb[l].count(j)) return true;
  return false;
}

bool is_water(const Atom& a) { return a.type == 10 || a.type == 21; }

// Maximum induced dipoles of GENERAL.FFM (Debye, columns 64-69), by type.
double pmax_debye(int type) {
  switch (type) {
    case 3: case 12: return 1.5;
    case 10: return 1.85;
    case 14: case 30: return 1.2;
    default: return 0.0;
  }
}

// Direct evaluations of the listed components (kcal/mol).
struct Direct {
  double ebond = 0, eang = 0, etor = 0, etimp = 0, ewint = 0;
  double erep = 0, eqq = 0, ephob = 0, epol = 0;
};

Direct evaluate(Structure s, const std::map<std::pair<int, int>, PairPar>& rep) {
  // The "tip3p" model replaces the file's water charges (O −0.834, H 0.417, no field
  // charge, no polarizability); a lone water has its charges scaled by cdip_wat,
  // 0.975 in LIAH.FFM.
  int waters = 0;
  for (const Atom& a : s.atoms) waters += a.type == 10;
  for (Atom& a : s.atoms)
    if (is_water(a)) {
      a.qq = (a.type == 10 ? -0.834 : 0.417) * (waters == 1 ? 0.975 : 1.0);
      a.qe = a.alpha = 0.0;
    }
  Direct d;
  const auto nb = neighbours(s);
  const int n = static_cast<int>(s.atoms.size());
  auto X = [&](int i) { return s.atoms[i].x; };
  auto name = [&](int i) { return s.atoms[i].name; };

  // Bonds and angles of CHARMM.FFM, k(r − r0)² and K(θ − θ0)² (no factor ½).
  const std::map<std::string, std::pair<double, double>> bond = {
      {"CT HA", {340.0, 1.090}}, {"C CT", {317.0, 1.522}}, {"C O", {570.0, 1.229}},
      {"C N", {490.0, 1.335}},   {"H N", {434.0, 1.010}},  {"CT N", {337.0, 1.449}}};
  const std::map<std::string, std::pair<double, double>> bend = {
      {"HA CT HA", {35.5, 109.5}}, {"HA CT C", {50.0, 109.5}}, {"CT C O", {80.0, 120.4}},
      {"CT C N", {70.0, 116.6}},   {"O C N", {80.0, 122.9}},   {"C N H", {50.0, 120.0}},
      {"C N CT", {50.0, 121.9}},   {"H N CT", {50.0, 118.0}},  {"N CT HA", {50.0, 109.5}}};
  auto key2 = [](std::string a, std::string b) { return a < b ? a + " " + b : b + " " + a; };
  auto key3 = [&](int i, int j, int k) {
    const std::string f = name(i) + " " + name(j) + " " + name(k);
    const std::string r = name(k) + " " + name(j) + " " + name(i);
    return bend.count(f) ? f : r;
  };
  for (auto [i, j] : s.bonds) {
    if (is_water(s.atoms[i])) continue;
    const auto [k, r0] = bond.at(key2(name(i), name(j)));
    const double r = norm(sub(X(i), X(j)));
    d.ebond += k * (r - r0) * (r - r0);
  }
  for (int j = 0; j < n; ++j) {
    if (is_water(s.atoms[j])) continue;
    for (int i : nb[j])
      for (int k : nb[j])
        if (i < k) {
          const auto [kk, t0] = bend.at(key3(i, j, k));
          const double t = angle(X(i), X(j), X(k)) - t0 * pi / 180.0;
          d.eang += kk * t * t;
        }
  }
  // Proper torsions: every chain a–b–c–d; half the file constant, K(1 + cos(nφ − δ)).
  // Only the chains about the amide C–N bond have non-zero terms: "X C N X" 5.0 2 180
  // for all four, and "CT C N CT" 1.6 1 0 besides for the two methyl carbons.
  for (auto [b, c] : s.bonds) {
    std::string nb_ = name(b), nc = name(c);
    if (!((nb_ == "C" && nc == "N") || (nb_ == "N" && nc == "C"))) continue;
    const int cc = nb_ == "C" ? b : c, nn = nb_ == "C" ? c : b;
    for (int a : nb[cc])
      for (int e : nb[nn]) {
        if (a == nn || e == cc) continue;
        const double phi = dihedral(X(a), X(cc), X(nn), X(e));
        d.etor += 2.5 * (1 + std::cos(2 * phi - pi));
        if (name(a) == "CT" && name(e) == "CT") d.etor += 0.8 * (1 + std::cos(phi));
      }
  }
  // Improper of the carbonyl group ("C X X O" 10.5, φ0 = 0: K·φ², no factor ½),
  // atoms in the order oxygen, the carbon's two other neighbours, carbon. The amide
  // nitrogen gets none: its type names are not among the amide types with impropers.
  for (int c = 0; c < n; ++c) {
    if (name(c) != "C") continue;
    int o = -1;
    std::vector<int> other;
    for (int k : nb[c]) (name(k) == "O" ? o : other.emplace_back(k)) = k;
    const double phi = dihedral(X(o), X(other[0]), X(other[1]), X(c));
    d.etimp += 10.5 * phi * phi;
  }
  // Flexible water, model "tip3p": r0 0.9572 Å, θ0 104.52°, sb 1000 and sb1 500 from
  // the model, st2 529.6 and sb2 −5 from LIAH.FFM; the quartic acts below θ0 only.
  for (int o = 0; o < n; ++o) {
    if (s.atoms[o].type != 10) continue;
    std::vector<int> h(nb[o].begin(), nb[o].end());
    const double r1 = norm(sub(X(h[0]), X(o))), r2 = norm(sub(X(h[1]), X(o)));
    const double d1 = r1 - 0.9572, d2 = r2 - 0.9572;
    const double dt = angle(X(h[0]), X(o), X(h[1])) - 104.52 * pi / 180.0;
    const double dm = std::min(dt, 0.0);
    d.ewint += 1000.0 * d1 * d2 + 529.6 * (d1 * d1 + d2 * d2) + 500.0 * dt * dt - 5.0 * dm * dm * dm * dm;
  }

  // Pair terms over the pairs that are not bonded or angle neighbours. Repulsion
  // switched off between 5.5 and 6 Å (the force field's 9 Å cut-off lowered to the
  // short-range radius rpol1 = 6 Å of the options) and removed for
  // 1-4 pairs, whose corrected parameters are zero in this force field; with a water
  // model the water–water Born–Mayer pairs are zero. Coulomb and dispersion are not
  // switched.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      if (excluded(nb, i, j)) continue;
      const double r = norm(sub(X(i), X(j)));
      const PairPar& p = rep.at({s.atoms[i].type, s.atoms[j].type});
      d.eqq += coulomb * s.atoms[i].qq * s.atoms[j].qq / r;
      d.ephob -= p.cdet / std::pow(r, 6);
      const bool water_pair = is_water(s.atoms[i]) && is_water(s.atoms[j]);
      if (!one_four(nb, i, j) && !water_pair)
        d.erep += p.rvw1 * std::exp(-p.rexp * r) * smooth((r - 5.5) * 2.0);
    }
  // Water-model term of "tip3p": each water oxygen with the heavy atom of every other
  // hydrogen-bonding group (the other waters, the carbonyl oxygen, the amide
  // nitrogen), 582000/r¹² into the repulsion and −595/r⁶ into the dispersion,
  // switched off over the last 0.5 Å of the hydrogen-bond cut-off (6.25 Å of
  // LIAH.FFM with one water, the 6 Å short-range radius with several).
  const double rpolh = waters > 1 ? 6.0 : 6.25;
  for (int o = 0; o < n; ++o) {
    if (s.atoms[o].type != 10) continue;
    for (int j = 0; j < n; ++j) {
      const int t = s.atoms[j].type;
      if (j == o || (t != 10 && t != 12 && t != 14) || (t == 10 && j < o)) continue;
      const double r = norm(sub(X(o), X(j)));
      const double sw = smooth((r - (rpolh - 0.5)) * 2.0);
      d.erep += sw * 582000.0 / std::pow(r, 12);
      d.ephob -= sw * 595.0 / std::pow(r, 6);
    }
  }

  // Induced dipoles. Fixed-charge field at each polarizable atom from the field
  // charges, damped by 1 − exp(−a r³) (a the pair's damping exponent, the damping
  // fading between 5.5 and 6 Å, the force field's 8 Å damping radius lowered to
  // rpol2 = min(8, rpol1) = 6 Å). The field at an atom leaves out the atoms of its
  // hydrogen-bond groups: for the carbonyl oxygen and the amide nitrogen the amide
  // unit (O, C, N, H and the two carbons bonded to C and N), whose methyl hydrogens
  // do polarize it; the cation leaves out only itself.
  // Dipole–dipole tensor with λ3 = 1 − e^(−a r³), λ5 = 1 − (1 + a r³)·e^(−a r³)
  // over the pairs that are not bonded or angle neighbours.
  auto amide_unit = [&](int i) {
    const std::string t = name(i);
    if (t == "O" || t == "C" || t == "N" || t == "H") return true;
    if (t != "CT") return false;
    for (int k : nb[i])
      if (name(k) == "C" || name(k) == "N") return true;
    return false;
  };
  std::vector<int> pol;
  for (int i = 0; i < n; ++i)
    if (s.atoms[i].alpha > 1e-4) pol.push_back(i);
  const size_t m = pol.size();
  std::vector<Vec> e0(m, Vec{0, 0, 0});
  for (size_t k = 0; k < m; ++k) {
    const int i = pol[k];
    for (int j = 0; j < n; ++j) {
      if (j == i || s.atoms[j].qe == 0 || (amide_unit(i) && amide_unit(j))) continue;
      const Vec r = sub(X(i), X(j));
      const double dist = norm(r), r3 = dist * dist * dist;
      const double a = rep.at({s.atoms[i].type, s.atoms[j].type}).damp;
      const double f = s.atoms[j].qe * (1 - std::exp(-a * r3) * smooth((dist - 5.5) * 2.0)) / r3;
      for (int c = 0; c < 3; ++c) e0[k][c] += f * r[c];
    }
  }
  std::vector<Vec> p(m, Vec{0, 0, 0}), ed(m);
  auto dipole_field = [&]() {
    for (size_t k = 0; k < m; ++k) {
      ed[k] = {0, 0, 0};
      for (size_t l = 0; l < m; ++l) {
        if (l == k || excluded(nb, pol[k], pol[l])) continue;
        const Vec r = sub(X(pol[k]), X(pol[l]));
        const double dist = norm(r), r3 = dist * dist * dist;
        const double a = rep.at({s.atoms[pol[k]].type, s.atoms[pol[l]].type}).damp;
        const double g = std::exp(-a * r3) * smooth((dist - 5.5) * 2.0);
        const double l3 = 1 - g, l5 = 1 - (1 + a * r3) * g;
        const double rp = dot(r, p[l]);
        for (int c = 0; c < 3; ++c) ed[k][c] += 3 * l5 * rp * r[c] / (r3 * dist * dist) - l3 * p[l][c] / r3;
      }
    }
  };
  // Saturating law: p = pmax·L(3α|E|/pmax)·E/|E|, L(x) = coth x − 1/x.
  auto response = [&](size_t k, const Vec& e) {
    const double alpha = s.atoms[pol[k]].alpha, pm = pmax_debye(s.atoms[pol[k]].type) / 4.8;
    const double emag = norm(e), x = 3 * alpha * emag / pm;
    const double f = x < 1e-6 ? alpha : pm * (1 / std::tanh(x) - 1 / x) / emag;
    return Vec{f * e[0], f * e[1], f * e[2]};
  };
  for (int sweep = 0; sweep < 500; ++sweep) {
    dipole_field();
    double change = 0;
    for (size_t k = 0; k < m; ++k) {
      const Vec e{e0[k][0] + ed[k][0], e0[k][1] + ed[k][1], e0[k][2] + ed[k][2]};
      const Vec q = response(k, e);
      change = std::max(change, norm(sub(q, p[k])));
      p[k] = q;
    }
    if (change < 1e-14) break;
  }
  dipole_field();
  // Energy of the converged dipoles: −(pmax²/3α)·ln(sinh x / x) + ½ p·Ed per site.
  for (size_t k = 0; k < m; ++k) {
    const double alpha = s.atoms[pol[k]].alpha, pm = pmax_debye(s.atoms[pol[k]].type) / 4.8;
    const Vec e{e0[k][0] + ed[k][0], e0[k][1] + ed[k][1], e0[k][2] + ed[k][2]};
    const double x = 3 * alpha * norm(e) / pm;
    const double l = x < 1e-5 ? x * x / 6 * (1 - 0.2 * x * x) : std::log(std::sinh(x) / x);
    d.epol += coulomb * (-(pm * pm / (3 * alpha)) * l + 0.5 * dot(p[k], ed[k]));
  }
  return d;
}

// Many-body hydrogen-bond energy of the carbonyl oxygen (type 12) with the water
// hydrogens as donors, from the (12, 10) line of LIAH.FFM: rref 2.90 Å, de 4.50,
// g0 0.12, t1 25°, gtlh 0.06, gp 0.10, gk 0.10. The like-type set of type 12 has
// only its repulsion slot, so there is no cooperativity (no type-24 atoms either)
// and no contact-pair correction; the amide N–H gets the empty set 0. Frame of the
// acceptor: u along C→O, v along the line of the carbon's two other neighbours, w
// normal to the amide plane. Per water hydrogen h (d = h − O, e = Ow − h):
//   E = g_u·g_ψ·g_φ·s_r·exp(kφ·φ² + kθ·θ²)·[exp(k5(ψ−ψ0)²) + exp(k5(ψ+ψ0)²)]
//       ·(−de)·exp(−(r − rref)²/g0),
// ψ = asin(v·d/r) the in-plane and φ = asin(w·d/r) the out-of-plane angle, θ the
// angle between e and d (0 for a straight O–H···O), kφ = −1/gp, kθ = −1/gk,
// k5 = −1/gtlh; g_u opens over u·d from −0.2 to 0.2 Å, g_ψ and g_φ close the last
// fifth of π/2 − ψ0 and the last π/10 before ±π/2, s_r the last 0.5 Å before the
// 6.25 Å cut-off of LIAH.FFM (one water keeps the file's value).
double carbonyl_hbond(const Structure& s, int o, int c, int x1, int x2, int ow) {
  auto q = [](double t) { return t <= 0 ? 0.0 : t >= 1 ? 1.0 : t * t * t * (10 - 15 * t + 6 * t * t); };
  auto unit = [](Vec a) {
    const double l = norm(a);
    return Vec{a[0] / l, a[1] / l, a[2] / l};
  };
  const Vec xo = s.atoms[o].x;
  const Vec u = unit(sub(xo, s.atoms[c].x));
  const Vec v = unit(sub(s.atoms[x2].x, s.atoms[x1].x));
  const Vec w = unit(cross(sub(s.atoms[x1].x, xo), sub(xo, s.atoms[c].x)));
  const double de = 4.50, rref = 2.90, g0 = 0.12, psi0 = 25.0 * pi / 180.0;
  const double k5 = -1 / 0.06, kphi = -1 / 0.10, ktheta = -1 / 0.10, rpolh = 6.25;
  double e = 0.0;
  for (int h : {ow + 1, ow + 2}) {
    const Vec d = sub(s.atoms[h].x, xo), eh = sub(s.atoms[ow].x, s.atoms[h].x);
    const double r = norm(d);
    if (r >= rpolh) continue;
    const double theta = std::acos(std::clamp(dot(eh, d) / (norm(eh) * r), -1.0, 1.0));
    const double gu = q((dot(u, d) + 0.2) * 2.5);
    const double psi = std::asin(dot(v, d) / r), phi = std::asin(dot(w, d) / r);
    const double gpsi = q((pi / 2 - std::abs(psi)) / (0.2 * (pi / 2 - psi0)));
    const double gphi = q((pi / 2 - std::abs(phi)) * 10 / pi);
    const double sr = 1 - q((r - (rpolh - 0.5)) * 2);
    const double lobes = std::exp(k5 * (psi - psi0) * (psi - psi0)) + std::exp(k5 * (psi + psi0) * (psi + psi0));
    e += gu * gpsi * gphi * sr * std::exp(kphi * phi * phi + ktheta * theta * theta) * lobes * -de *
         std::exp(-(r - rref) * (r - rref) / g0);
  }
  return e;
}

// Hydrogen bonds donated by waters to a hydroxyl oxygen, and the contact-pair
// correction of that acceptor, evaluated from the test force field's LIAH.FFM.
// Set (3,10) of each bond: de 5.5, rref 2.80, g0 0.10, t1 20°, gtlh 0.05, gp 0.10,
// gk 0.10, vrep 2.0; the acceptor's own set (3,3): rref 2.80, alpha 0.20, beta 0.10,
// grt 0 (hence g0 0.10), sat_lh 1, damp_qq 1. Frame of the acceptor O from its
// hydrogen H1 and carbon H2: v along H1→H2, w = (H2 − O) × (H1 − O). Per water
// hydrogen h (d = h − O, e = Ow − h, r = |d|):
//   E = s(r)·A(φ)·exp(−cv²/gp − θ⁴/gk)·(F·(−de)·R(r) + H·Erep(r)),
// φ = asin(w·d/r), cv = v·d/r, θ the angle between e and d, R = exp(−(r − rref)²/g0)
// beyond rref (1 inside), s the quintic switch from rref to the cut-off, Erep the
// Born–Mayer pair (3,21) of REP.FFM. A is the double Gaussian of width gtlh at ±t1
// within |φ| ≤ t1 and beyond it the quintic in ψ = |φ| − π/2 that meets the Gaussian
// with value, slope and curvature at t1 and is flat at π/2. F = 1 + alpha·f and
// H = −beta·f with f the Langevin saturation (ceiling 1) of the count of the
// hydroxyl hydrogen's contacts with water oxygens (1 within rref, then
// exp(−(r − rref)²/grt) times the switch). The correction sums over the pairs of
// hydrogens within rp = rref + √(8 ln 10 / vrep) of O the product
// P_i·P_j·|(1 + alpha)·de|/(1 + damp_qq·exp(−(w·d_i)(w·d_j))), P = exp(−vrep·(r − rref)²)
// (on both sides of rref) times the switch from rref to rp. Two waters: the cut-off
// is rpol1 = 6 Å. The printed hydrogen-bond energy holds both sums.
struct HydroxylBonds {
  double elh = 0, epair = 0;
};
HydroxylBonds hydroxyl_hbond(const Structure& s, int o, int h1, int h2, const std::vector<int>& waters,
                             const PairPar& rep_oh) {
  const double de = 5.5, rref = 2.80, g0 = 0.10, t1 = 20.0 * pi / 180.0, gtlh = 0.05, gp = 0.10,
               gk = 0.10, vrep = 2.0;
  const double alpha = 0.20, beta = 0.10, grt = 0.10, sat = 1.0, damp = 1.0;
  const double rpolh = 6.0, rp = std::min(rref + std::sqrt(8.0 * std::log(10.0) / vrep), 6.25);
  auto unit = [](Vec a) {
    const double l = norm(a);
    return Vec{a[0] / l, a[1] / l, a[2] / l};
  };
  const Vec xo = s.atoms[o].x;
  const Vec v = unit(sub(s.atoms[h2].x, s.atoms[h1].x));
  const Vec w = unit(cross(sub(s.atoms[h2].x, xo), sub(s.atoms[h1].x, xo)));
  // The quintic beyond t1.
  const double kphi = -1.0 / gtlh, g_ = std::exp(4 * kphi * t1 * t1);
  const double G0 = 1 + g_;
  const double Gh = std::exp(kphi * (pi / 2 - t1) * (pi / 2 - t1)) + std::exp(kphi * (pi / 2 + t1) * (pi / 2 + t1));
  const double c0 = G0 - (1 - t1 / (pi / 2)) * (G0 - Gh);
  const double G1 = 4 * kphi * t1 * g_, G2 = 2 * kphi * (2 * kphi * 4 * t1 * t1 * g_ + G0);
  const double dd = t1 - pi / 2, Dd = G0 - c0, Cc = 0.5 * G2 * dd * dd - 3 * G1 * dd + 6 * Dd,
               Bb = G1 * dd - 3 * Dd - 2 * Cc, Aa = Dd - Bb - Cc;
  auto lobes = [&](double phi) {
    if (std::abs(phi) <= t1)
      return std::exp(kphi * (phi - t1) * (phi - t1)) + std::exp(kphi * (phi + t1) * (phi + t1));
    const double x = (std::abs(phi) - pi / 2) / dd;
    return c0 + x * x * x * (Aa + x * (Bb + x * Cc));
  };
  // Cooperativity of the acceptor: its hydroxyl hydrogen against the water oxygens.
  double count = 0.0;
  for (int ow : waters) {
    const double r = norm(sub(s.atoms[h1].x, s.atoms[ow].x));
    if (r >= rpolh) continue;
    count += r <= rref ? 1.0 : smooth((r - rref) / (rpolh - rref)) * std::exp(-(r - rref) * (r - rref) / grt);
  }
  const double y = 3 * count / sat, f = sat * (1 / std::tanh(y) - 1 / y);
  const double F = 1 + alpha * f, H = -beta * f;
  HydroxylBonds out;
  std::vector<double> pw, hw;  // contact weights and heights
  for (int ow : waters)
    for (int h : {ow + 1, ow + 2}) {
      const Vec d = sub(s.atoms[h].x, xo), eh = sub(s.atoms[ow].x, s.atoms[h].x);
      const double r = norm(d);
      if (r >= rpolh) continue;
      const double theta = std::acos(std::clamp(dot(eh, d) / (norm(eh) * r), -1.0, 1.0));
      const double phi = std::asin(dot(w, d) / r), cv = dot(v, d) / r;
      const double u = std::max(r - rref, 0.0);
      const double erep = rep_oh.rvw1 * std::exp(-rep_oh.rexp * r);
      out.elh += smooth(u / (rpolh - rref)) * lobes(phi) *
                 std::exp(-cv * cv / gp - theta * theta * theta * theta / gk) *
                 (F * -de * std::exp(-u * u / g0) + H * erep);
      if (r < rp) {
        pw.push_back(smooth(u / (rp - rref)) * std::exp(-vrep * (r - rref) * (r - rref)));
        hw.push_back(dot(w, d));
      }
    }
  for (size_t i = 0; i < pw.size(); ++i)
    for (size_t j = i + 1; j < pw.size(); ++j)
      out.epair += pw[i] * pw[j] * (1 + alpha * std::min(1.0, sat)) * de / (1 + damp * std::exp(-hw[i] * hw[j]));
  return out;
}

// The value printed after a label of the energy decomposition.
double component(const std::string& listing, const std::string& label) {
  const size_t at = listing.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << label;
    return std::nan("");
  }
  return std::strtod(listing.c_str() + at + label.size(), nullptr);
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

class TermsTest : public DriverTest {
 protected:
  const fs::path data = fs::path(QUENDAR_TEST_DATA) / "terms";
  const std::string ff = std::string(QUENDAR_TEST_DATA) + "/ff";

  // Runs the executable on the named structures of the fixture; returns the status.
  int run_exe(const std::vector<std::string>& names, const std::string& ffdir) {
    fs::create_directories(tmp / "w");
    for (const auto& n : names)
      for (const char* ext : {".sle", ".xyz"})
        fs::copy_file(data / (n + ext), tmp / "w" / (n + ext), fs::copy_options::overwrite_existing);
    // Dipoles solved to 1e-9 D.
    write_file(tmp / "donnee", parameter_file(ffdir, names, DipoleSolver{500, 9}));
    const std::string cmd = "cd '" + tmp.string() + "' && '" QUENDAR_EXE "' donnee > exe.out 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

// Every component of the first energy decomposition of each structure against its
// direct evaluation. The bonded, pair and water sums are plain sums of a few tens of
// terms: they must agree to the last printed digit, within 1e-12 kcal/mol (the f27.15
// field resolves 1e-15; the engine's single-precision-seeded inverse distances,
// refined by one Newton step, are exact to about 1e-16 relative). The polarization
// energy comes from dipoles converged to 1e-9 D by the engine and to 1e-14 e·Å here;
// at a change below 1e-9 D the energy is stationary in the dipoles, so 1e-7 kcal/mol
// bounds its error.
TEST_F(TermsTest, ComponentsAgreeWithDirectEvaluations) {
  ASSERT_EQ(run_exe({"nmaw", "naw"}, ff), 0) << read_all(tmp / "exe.out");
  const auto rep = read_rep(ff + "/REP.FFM");
  for (const char* name : {"nmaw", "naw"}) {
    SCOPED_TRACE(name);
    const std::string out = read_all(tmp / "w" / (std::string(name) + ".out"));
    const Direct d = evaluate(read_structure((data / name).string()), rep);
    const struct {
      const char* label;
      double want, tol;
    } rows[] = {
        {"  Stretching energy          :  ", d.ebond, 1e-12},
        {"  Bending energy             :  ", d.eang, 1e-12},
        {"  Torsionnal energy          :  ", d.etor, 1e-12},
        {"   Improper conribution      :  ", d.etimp, 1e-12},
        {"  Intra molecular water      :  ", d.ewint, 1e-12},
        {"  Repulsion energy           :  ", d.erep, 1e-12},
        {"  Coulombic energy           :  ", d.eqq, 1e-12},
        {"  Dispersion energy          :  ", d.ephob, 1e-12},
        {"  Polarization energy        :  ", d.epol, 1e-7},
    };
    for (const auto& r : rows) EXPECT_NEAR(component(out, r.label), r.want, r.tol) << r.label;
  }
}

// The charge-transfer term of the sodium cation, whose type GENERAL.FFM marks "MT".
// MET.FFM gives the cation–water-oxygen pair the exponential
// −12·exp(−r/0.35) within 6 Å; the cation type has no cooperativity set with itself,
// so the factor is 1, and the two oxygens (2.40 and 2.60 Å away) are its partners.
// The listing prints f11.2, so the comparison is to half its last digit, 0.005.
TEST_F(TermsTest, ChargeTransferOfACationWithTwoWaters) {
  ASSERT_NE(read_all(fs::path(ff) / "GENERAL.FFM").find("\nMT           30"), std::string::npos);
  ASSERT_EQ(run_exe({"naw"}, ff), 0) << read_all(tmp / "exe.out");
  const std::string out = read_all(tmp / "w" / "naw.out");
  const Structure st = read_structure((data / "naw").string());
  double ect = 0.0;
  for (int o : {1, 4}) ect += -12.0 * std::exp(-norm(sub(st.atoms[o].x, st.atoms[0].x)) / 0.35);
  const std::string label = "  Charge transfer energy     :  ";
  const size_t line = out.find(label);
  ASSERT_NE(line, std::string::npos);
  double total, pair, three;
  ASSERT_EQ(std::sscanf(out.c_str() + line + label.size(), "%lf %lf %lf", &total, &pair, &three), 3);
  EXPECT_NEAR(total, ect, 0.005);
  EXPECT_NEAR(pair, ect, 0.005);
  EXPECT_EQ(three, 0.0);
  // The other components do not depend on the marker.
  const Direct d = evaluate(st, read_rep(ff + "/REP.FFM"));
  EXPECT_NEAR(component(out, "  Coulombic energy           :  "), d.eqq, 1e-12);
  EXPECT_NEAR(component(out, "  Repulsion energy           :  "), d.erep, 1e-12);
}

// The hydrogen-bond line ("elh", then "ereplh") for the water donating to the
// carbonyl oxygen, once at the generic geometry (O···H 1.91 Å, far inside the
// reference distance: a weak bond) and once with the hydrogen on a lone-pair
// direction at 2.85 Å (a full bond). Both fields are printed f11.2, so the
// comparison is to half their last digit, 0.005; no contact-pair correction exists
// for this acceptor type, so the second field is 0.
TEST_F(TermsTest, CarbonylHydrogenBondAgreesWithDirectEvaluation) {
  ASSERT_EQ(run_exe({"nmaw", "nmaw_hb"}, ff), 0) << read_all(tmp / "exe.out");
  for (const char* name : {"nmaw", "nmaw_hb"}) {
    SCOPED_TRACE(name);
    const std::string out = read_all(tmp / "w" / (std::string(name) + ".out"));
    const Structure st = read_structure((data / name).string());
    // Atoms (0-based): carbonyl O 5, its carbon 4, the carbon's other neighbours
    // CL 0 and N 6; the water oxygen 12 and its hydrogens 13, 14.
    const double want = carbonyl_hbond(st, 5, 4, 0, 6, 12);
    const std::string label = "  Hydrogen bonding energy    :  ";
    const size_t line = out.find(label);
    ASSERT_NE(line, std::string::npos);
    double elh, ereplh;
    ASSERT_EQ(std::sscanf(out.c_str() + line + label.size(), "%lf %lf", &elh, &ereplh), 2);
    EXPECT_NEAR(elh, want, 0.005);
    EXPECT_EQ(ereplh, 0.0);
  }
}

// The hydroxyl acceptor of a methanol with two waters, one accepting its hydrogen
// and one donating to its oxygen with the donating hydrogen tilted 0°, 20°, 35° and
// 50° out of the C–O–H plane: the printed hydrogen-bond energy (bonds plus contact
// correction) and contact correction against the direct evaluation, to half the
// last digit of their f11.2 fields (0.005).
TEST_F(TermsTest, HydroxylHydrogenBondAgreesWithDirectEvaluation) {
  const std::vector<std::string> names = {"mtw00", "mtw20", "mtw35", "mtw50"};
  ASSERT_EQ(run_exe(names, ff), 0) << read_all(tmp / "exe.out");
  const PairPar rep_oh = read_rep(ff + "/REP.FFM").at({3, 21});
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string out = read_all(tmp / "w" / (name + ".out"));
    // Atoms (0-based): hydroxyl O 4, its hydrogen 5 and carbon 0; waters at 6 and 9.
    const HydroxylBonds want = hydroxyl_hbond(read_structure((data / name).string()), 4, 5, 0, {6, 9}, rep_oh);
    const std::string label = "  Hydrogen bonding energy    :  ";
    const size_t line = out.find(label);
    ASSERT_NE(line, std::string::npos);
    double elh, ereplh;
    ASSERT_EQ(std::sscanf(out.c_str() + line + label.size(), "%lf %lf", &elh, &ereplh), 2);
    EXPECT_NEAR(elh, want.elh + want.epair, 0.005);
    EXPECT_NEAR(ereplh, want.epair, 0.005);
  }
}

}  // namespace quendar::test
