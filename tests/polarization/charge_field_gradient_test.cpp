// The charge-dipole gradient over charge-field rows that list each pair once, with
// the ends the pair adds a field to. A small cluster holds a charged atom that is not
// polarizable, a polarizable atom without charge, a site whose polarizability the
// energy leaves out (below 1e-4) and a field exclusion held by one end of a pair only;
// it is laid out isolated and wrapped into a periodic box, its pairs owned by the
// lower atom or by either. Each kernel's gradient and virial are checked against
// central differences of its energy at fixed dipoles, summed directly over every
// (site, charge) pair the exclusions leave; the same for the passes of both levels;
// and the passes' bits at several thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "energy/plan.hpp"
#include "ewald/defper.hpp"
#include "fixture.hpp"
#include "state/constants.hpp"
#include "support/held_thread.hpp"

using namespace quendar;
using namespace quendar::test;

namespace {

constexpr double C = constants::coulomb;
constexpr double box = 12.0;  // Å, side of the periodic layout

// The cluster, compact about the origin: every separation is below box/2 in each
// component, so that in the periodic layout each pair meets only its nearest image
// inside the cut-offs and the energies equal those of the isolated cluster.
System cluster() {
  System s;
  s.atoms = {{-0.4, 0.0, 0.0, -0.50, 0.9, 1},  {1.2, 0.3, -0.6, 0.30, 0.6, 2},   {0.8, 2.1, 0.9, 0.0, 0.8, 1},
             {-1.6, -1.6, 1.8, -0.20, 5e-5, 2}, {1.5, -1.0, -2.1, 0.35, 0.7, 2}, {0.3, 1.6, 2.6, 0.45, 0.0, 1},
             {-2.6, 2.4, -1.6, -0.25, 0.0, 2}};
  // Each atom leaves out its own charge; 1 also that of 2 while 2 keeps that of 1,
  // and 5 that of the non-polarizable 6.
  s.field_excl = {{1, 2}, {2}, {3}, {4}, {5, 6}, {6}, {7}};
  s.pol_excl.assign(s.atoms.size(), {});
  return s;
}

// Copies of the cluster on an m×m×m grid of the given spacing (Å), renumbered so that
// the polarizable atoms come first, each copy with its own exclusions.
System grid_of(const System& one, int m, double spacing) {
  const int k = static_cast<int>(one.atoms.size()), np = npol(one), copies = m * m * m;
  System s;
  s.atoms.resize(static_cast<size_t>(k * copies));
  s.field_excl.resize(s.atoms.size());
  s.pol_excl.assign(s.atoms.size(), {});
  // Atom a (1-based) of copy c: the polarizable ones first, copy by copy.
  auto number = [&](int c, int a) { return a <= np ? c * np + a : copies * np + c * (k - np) + a - np; };
  for (int c = 0; c < copies; ++c)
    for (int a = 1; a <= k; ++a) {
      Atom at = one.atoms[static_cast<size_t>(a - 1)];
      at.x += spacing * (c % m);
      at.y += spacing * (c / m % m);
      at.z += spacing * (c / (m * m));
      const int n = number(c, a);
      s.atoms[static_cast<size_t>(n - 1)] = at;
      for (int e : one.field_excl[static_cast<size_t>(a - 1)])
        s.field_excl[static_cast<size_t>(n - 1)].push_back(number(c, e));
    }
  return s;
}

// Fixed dipoles of the sites, e Å.
std::vector<double> dipoles(int n) {
  std::vector<double> p(3 * static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    p[3 * i - 3] = 0.05 * std::cos(1.7 * i + 0.3);
    p[3 * i - 2] = 0.05 * std::sin(2.3 * i);
    p[3 * i - 1] = 0.05 * std::cos(0.9 * i + 1.1);
  }
  return p;
}

// The separation x_i - x_j, to the nearest image in a box of side L (L = 0: none).
void separation(const std::vector<double>& x, int i, int j, double L, double d[3]) {
  for (int c = 0; c < 3; ++c) {
    d[c] = x[3 * i - 3 + c] - x[3 * j - 3 + c];
    if (L > 0.0) d[c] -= L * std::round(d[c] / L);
  }
}

bool in(const std::vector<int>& l, int j) { return std::find(l.begin(), l.end(), j) != l.end(); }

// Image offset 3(k-1) of the shift (a, b, c) boxes, a outermost.
int image_of(int a, int b, int c) { return 3 * (9 * (a + 1) + 3 * (b + 1) + (c + 1)); }

// Charge-field rows laid afresh for the layout: each pair once, owned by the lower
// atom or, with `mixed`, by the higher one when i + j is odd (so that the charged
// atoms without polarizability own rows whose entries have only the partner's side),
// the partner in the image nearest its owner; the sides from the per-atom field
// exclusions. Shell rows as the fixture's: 1 the damping radius, 2 the second
// radius, 3 and 4 every pair.
void lay_field_rows(Partage& p, const System& s, const std::vector<double>& x, double L, bool mixed) {
  const int n = static_cast<int>(s.atoms.size());
  const int na = npol(s);
  for (int k = 0; k < 81; ++k) p.dsymp.v[static_cast<size_t>(k)] = 0.0;
  if (L > 0.0)
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        for (int c = -1; c <= 1; ++c) {
          const int o = image_of(a, b, c);
          p.dsymp.v[static_cast<size_t>(o)] = a * L;
          p.dsymp.v[static_cast<size_t>(o) + 1] = b * L;
          p.dsymp.v[static_cast<size_t>(o) + 2] = c * L;
        }
  auto charged = [&](int i) { return std::abs(p.qe(i)) > 1e-4; };
  auto side = [&](int site, int charge) {
    return site <= na && charged(charge) && !in(s.field_excl[static_cast<size_t>(site - 1)], charge);
  };
  std::vector<std::vector<std::pair<double, int32_t>>> rows(static_cast<size_t>(n) + 1);
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      const bool own_high = mixed && (i + j) % 2 == 1;
      const int owner = own_high ? j : i, partner = own_high ? i : j;
      double d[3];
      separation(x, owner, partner, L, d);
      // x_owner - (x_partner + shift) = d: the shift of the partner's image.
      int sh[3];
      for (int c = 0; c < 3; ++c) {
        const double shift = x[3 * owner - 3 + c] - x[3 * partner - 3 + c] - d[c];
        sh[c] = L > 0.0 ? static_cast<int>(std::lround(shift / L)) : 0;
      }
      const bool os = side(owner, partner), ps = side(partner, owner);
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (os || ps)
        rows[static_cast<size_t>(owner)].push_back({r, field_word(partner, image_of(sh[0], sh[1], sh[2]), os, ps)});
    }
  std::vector<int32_t> words;
  for (int i = 1; i <= n; ++i) {
    auto& r = rows[static_cast<size_t>(i)];
    std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    p.nlimite_index(i) = static_cast<int64_t>(words.size()) + 1;
    int c1 = 0, c2 = 0;
    for (const auto& [dist, w] : r) {
      words.push_back(w);
      c1 += dist < p.rdamp + p.rclh;
      c2 += dist < s.r2 + p.rclh;
    }
    p.nlimite(1, i) = c1;
    p.nlimite(2, i) = c2;
    p.nlimite(3, i) = p.nlimite(4, i) = static_cast<int32_t>(r.size());
  }
  words.push_back(0);
  p.nbvdwe.allocate(Range(static_cast<int64_t>(words.size())));
  std::copy(words.begin(), words.end(), p.nbvdwe.data());
}

// A system set up in the record: the isolated coordinates or (L > 0) those wrapped
// into a box of side L (shifted so that the cluster straddles three faces), soft-core
// radii on two atoms, the Ewald screening, the fixed dipoles in p1, the charge-field
// rows.
std::vector<double> set_up(Partage& p, const System& s, double L, bool mixed) {
  load(p, s);
  std::vector<double> x = coords(p, s);
  if (L > 0.0)
    for (size_t k = 0; k < 3 * s.atoms.size(); ++k) {
      const double shift[3] = {0.5, 0.6, 0.4};
      x[k] = std::fmod(x[k] + shift[k % 3] + L, L);
    }
  p.rvwalc1(2) = 0.03;
  p.rvwalc1(6) = 0.02;
  ewald_constants(0.4, p);
  p.rlimg2 = 5.5;
  p.rswap = 4.0;
  const std::vector<double> mu = dipoles(p.nagroua);
  for (size_t k = 0; k < mu.size(); ++k) p.p1(static_cast<int64_t>(k) + 1) = mu[k];
  lay_field_rows(p, s, x, L, mixed);
  charged_sites(p, x.data());
  return x;
}

// The quintic switch 1 - 10t³ + 15t⁴ - 6t⁵, 1 below t = 0 and 0 above t = 1.
double S(double t) {
  return t < 0 ? 1.0 : (t > 1 ? 0.0 : 1.0 - 10 * t * t * t + 15 * t * t * t * t - 6 * std::pow(t, 5));
}

// The charge-dipole terms: the damping taken back over the first shell (gescor), the
// short-range switched field (grade2), the Ewald real-space screened field (with the
// damping of the first shell in the same rows: screened_rows) and the bare field of
// every charge (the all-pairs sums).
enum class Term { damp, switched, screened, bare };

// A term's energy at fixed dipoles, kcal/mol: -C p_i·E_i(q_j) summed over every site
// i the energy counts (polarizability above 1e-4 in single precision) and every charge
// j != i it does not exclude, at the nearest image.
double direct(const Partage& p, const System& s, const std::vector<double>& x, double L, Term t) {
  const int n = static_cast<int>(s.atoms.size());
  const std::vector<double> mu = dipoles(p.nagroua);
  double e = 0.0;
  for (int i = 1; i <= p.nagroua; ++i) {
    if (!(p.agroup(i) > static_cast<double>(1e-4f))) continue;
    for (int j = 1; j <= n; ++j) {
      if (j == i || std::abs(p.qe(j)) <= 1e-4 || in(s.field_excl[static_cast<size_t>(i - 1)], j)) continue;
      double d[3];
      separation(x, i, j, L, d);
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + p.rvwalc1(i) + p.rvwalc1(j);
      const double r = std::sqrt(r2), r3 = r2 * r;
      const double pd = mu[3 * i - 3] * d[0] + mu[3 * i - 2] * d[1] + mu[3 * i - 1] * d[2];
      // Field of q_j at i per unit of q_j d (e/Å² per e Å).
      double f = 0.0;
      switch (t) {
        case Term::damp:
          f = -std::exp(-p.adamp(200 * p.ntype(i) + p.ntype(j)) * r3) * S((r - p.rmind) * p.dlims) / r3;
          break;
        case Term::switched: f = S(r / p.rswap) / r3; break;
        case Term::screened:
          f = S((r - (p.rlimg2 - p.rclh)) / p.rclh) *
              (std::erfc(p.aper * r) / r + p.gper1 * std::exp(-p.aper2 * r2)) / r2;
          break;
        case Term::bare: f = 1.0 / r3; break;
      }
      e -= C * p.qe(j) * f * pd;
    }
  }
  return e;
}

// The energy of a sum of terms.
double direct(const Partage& p, const System& s, const std::vector<double>& x, double L,
              const std::vector<Term>& terms) {
  double e = 0.0;
  for (Term t : terms) e += direct(p, s, x, L, t);
  return e;
}

struct Grad {
  std::vector<double> g;  // 3 per atom, kcal/(mol Å)
  double virt = 0.0;      // sum of d·g over the pairs, kcal/mol
};

// Central differences of the direct energy: per coordinate with step h, and in the
// scale of coordinates and box (x -> (1 + l) x) with step hs for the virial.
template <class Energy>
Grad differences(const std::vector<double>& x, int n, double L, double h, double hs, Energy&& energy) {
  Grad r;
  r.g.assign(3 * static_cast<size_t>(n), 0.0);
  for (int k = 0; k < 3 * n; ++k) {
    std::vector<double> xp = x, xm = x;
    xp[k] += h;
    xm[k] -= h;
    r.g[k] = (energy(xp, L) - energy(xm, L)) / (2 * h);
  }
  std::vector<double> xp = x, xm = x;
  for (int k = 0; k < 3 * n; ++k) xp[k] *= 1 + hs, xm[k] *= 1 - hs;
  r.virt = (energy(xp, L * (1 + hs)) - energy(xm, L * (1 - hs))) / (2 * hs);
  return r;
}

// A kernel over the rows of every owner, kernel(view, screen, owner, site, grad): the
// record `local` of the owner with its dipole where its site counts in the energy
// (site), none otherwise (the passes' rule).
template <class Kernel>
Grad run_owners(Partage& p, const std::vector<double>& x, Kernel&& kernel) {
  const Themes th(p);
  const PolarView v(th.eopt, th.ff, th.st, th.top, th.chk, th.ls);
  const EwaldScreen es(th.eopt, th.pt, th.ew);
  const double* pm1 = v1(p.p1);
  Grad r;
  r.g.assign(x.size(), 0.0);
  for (int i = 1; i <= p.nato; ++i) {
    const bool site = i <= p.nagroua && p.agroup(i) > static_cast<double>(1e-4f);
    local = LocalSite{};
    local.x11 = x[3 * i - 3];
    local.x12 = x[3 * i - 2];
    local.x13 = x[3 * i - 1];
    if (site) {
      local.p11 = pm1[3 * i - 3];
      local.p12 = pm1[3 * i - 2];
      local.p13 = pm1[3 * i - 1];
    }
    kernel(v, es, i, site, r);
    r.g[3 * i - 3] += local.g1;
    r.g[3 * i - 2] += local.g2;
    r.g[3 * i - 1] += local.g3;
  }
  return r;
}

// The partners' records of the screened rows at coordinates x.
ScreenedPartners partners(const PolarView& v, Partage& p, const std::vector<double>& x) {
  ScreenedPartners ps;
  ps.ready(v, p.nato);
  fill_partners(v, p.nato, p.nagroua, x.data(), p.qe.base(), v1(p.p1), ps);
  return ps;
}

// One charge-dipole kernel over the rows of every owner.
Grad run_kernel(Partage& p, const std::vector<double>& x, Term t) {
  const double* pm1 = v1(p.p1);
  const double* qe = p.qe.base();
  return run_owners(p, x, [&](const PolarView& v, const EwaldScreen& es, int i, bool, Grad& r) {
    switch (t) {
      case Term::damp:
        gescor(v, i, 1, p.nlimite, p.nlimite_index, p.nbvdwe, qe, x.data(), pm1, r.g.data(), r.virt);
        break;
      case Term::switched:
        grade2(v, i, 2, p.nlimite, p.nlimite_index, p.nbvdwe, qe, 1.0 / p.rswap, x.data(), pm1, r.g.data(), r.virt);
        break;
      case Term::screened: screened_rows(v, es, partners(v, p, x), i, 3, false, r.g.data(), r.virt); break;
      case Term::bare: break;
    }
  });
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double a : v) m = std::max(m, std::fabs(a));
  return m;
}

using ChargeFieldGradient = PolarTest;

// Step and bound of the differences. h = 1e-5 Å: the truncation h²/6·U''' stays
// below 1e-9 kcal/(mol Å) (|U'''| under 60 kcal/(mol Å³) here: the damping switch's
// third derivative, 60·dlims³, on pair terms below 0.1 kcal/mol at its range); the
// rounding of the displaced coordinates (1e-15 Å at 12 Å) and of energies of a few
// kcal/mol, over 2h, a few 1e-10. The bound 1e-8 kcal/(mol Å) lies far below the
// faults looked for: an end of a pair dropped (a one-sided exclusion taken for both
// ends, the rows of the atoms without polarizability left out) moves the gradient by
// 1e-1 and more.
constexpr double step = 1e-5, grad_tol = 1e-8;
// The virial from the scale of coordinates and box, step 1e-6: the truncation hs²/6
// times the third derivative in the scale (U''' times r³, ~1e3 kcal/mol) below 1e-9;
// the rounding of the scaled coordinates (1e-15 Å at 12 Å, times gradients of a few
// kcal/(mol Å), over 2hs, summed over 21 coordinates) up to 1e-8.
constexpr double scale_step = 1e-6, virt_tol = 1e-7;

TEST_F(ChargeFieldGradient, LayoutCoversTheCases) {
  // The rows of the mixed owners hold what the kernels must get right: entries owned
  // by a charged atom without polarizability, entries with one side only because of
  // the one-sided exclusion, entries whose partner sits in another image, and the
  // site left out of the energy with its sides set.
  const System s = cluster();
  const std::vector<double> x = set_up(st, s, box, true);
  int nonpol_owner = 0, one_sided_excl = 0, imaged = 0, faint_site = 0, both = 0;
  for (int i = 1; i <= st.nato; ++i)
    for (int m = 0; m < st.nlimite(4, i); ++m) {
      const int32_t w = st.nbvdwe(st.nlimite_index(i) + m);
      const int j = pair_partner(w);
      nonpol_owner += i > st.nagroua && field_partner_side(w) && !field_owner_side(w) && st.nlimite(1, i) > m;
      one_sided_excl += (i == 1 && j == 2) || (i == 2 && j == 1) ? field_owner_side(w) != field_partner_side(w) : 0;
      imaged += pair_image(w) != 39;
      faint_site += (i == 4 || j == 4) && (field_owner_side(w) || field_partner_side(w));
      both += field_owner_side(w) && field_partner_side(w);
    }
  EXPECT_GT(nonpol_owner, 0) << "a damped entry owned by a non-polarizable atom";
  EXPECT_EQ(one_sided_excl, 1);
  EXPECT_GT(imaged, 3);
  EXPECT_GT(faint_site, 0);
  EXPECT_GT(both, 0);
}

TEST_F(ChargeFieldGradient, KernelsAreTheDerivativesOfTheirTerms) {
  struct Case {
    Term term;
    const char* name;
    std::vector<Term> energy;  // the terms the kernel's pairs sum
  };
  const System s = cluster();
  const int n = static_cast<int>(s.atoms.size());
  for (const Case& c : {Case{Term::damp, "gescor", {Term::damp}}, Case{Term::switched, "grade2", {Term::switched}},
                        Case{Term::screened, "screened_rows", {Term::screened, Term::damp}}})
    for (bool periodic : {false, true})
      for (bool mixed : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (periodic ? " periodic" : " isolated") + (mixed ? " mixed" : " lower"));
        const double L = periodic ? box : 0.0;
        const std::vector<double> x = set_up(st, s, L, mixed);
        const Grad k = run_kernel(st, x, c.term);
        const Grad fd = differences(x, n, L, step, scale_step, [&](const std::vector<double>& y, double l) {
          return direct(st, s, y, l, c.energy);
        });
        ASSERT_GT(max_abs(fd.g), 1e-2);  // the term is there to be checked
        for (int q = 0; q < 3 * n; ++q)
          EXPECT_NEAR(k.g[q], fd.g[q], grad_tol) << "atom " << q / 3 + 1 << " axis " << q % 3;
        EXPECT_NEAR(k.virt, fd.virt, virt_tol);
      }
}

TEST_F(ChargeFieldGradient, LongRowsAreTheDerivativesOfTheirTerms) {
  // 27 copies of the cluster 7 Å apart, isolated (189 atoms): each charge-field row
  // lists every later partner (the first 188), and the kernels take such a row a part
  // at a time. The cut-off beyond every separation and, in the damped cases, every
  // entry in the damped shell with a damping that reaches across the grid
  // (exponents of 1e-3, switch from 40 Å): the entries of every part of a row carry
  // both terms, and a fault in where a part begins or which of its entries a term
  // takes moves the gradient far beyond the bound. The damping exponents differ with
  // the end (the field at each end decays with its own) or are the same, as in a
  // symmetric table. Energies of a few kcal/mol summed over some 20000 pairs round to
  // 1e-14, 5e-10 kcal/(mol Å) over 2h: the bounds above hold.
  struct Case {
    const char* name;
    bool damped;
    double a12, a21;  // adamp(1, 2), adamp(2, 1)
  };
  const System s = grid_of(cluster(), 3, 7.0);
  const int n = static_cast<int>(s.atoms.size());
  for (const Case& c : {Case{"screened", false, 0.0, 0.0}, Case{"damped, exponents by end", true, 2e-3, 3e-3},
                        Case{"damped, symmetric exponents", true, 2e-3, 2e-3}}) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x = set_up(st, s, 0.0, false);
    st.rlimg2 = 30.0;
    if (c.damped) {
      st.rdamp = 1e3;
      st.rmind = 40.0;
      st.adamp(201) = 1e-3;
      st.adamp(202) = c.a12;
      st.adamp(401) = c.a21;
      st.adamp(402) = 1.5e-3;
      lay_field_rows(st, s, x, 0.0, false);
    }
    int longest = 0, undamped = 0;
    for (int i = 1; i <= n; ++i) {
      longest = std::max(longest, st.nlimite(3, i));
      undamped += st.nlimite(3, i) - st.nlimite(1, i);
    }
    ASSERT_GT(longest, 150);
    EXPECT_EQ(undamped == 0, c.damped);
    const Grad k = run_kernel(st, x, Term::screened);
    const Grad fd = differences(x, n, 0.0, step, scale_step, [&](const std::vector<double>& y, double l) {
      return direct(st, s, y, l, {Term::screened, Term::damp});
    });
    for (int q = 0; q < 3 * n; ++q)
      EXPECT_NEAR(k.g[q], fd.g[q], grad_tol) << "atom " << q / 3 + 1 << " axis " << q % 3;
    EXPECT_NEAR(k.virt, fd.virt, virt_tol);
  }
}

// Two small molecules in which every atom is charged and polarizable, nothing
// excluded but each atom's own charge: every charge-field row lists the partners of
// the atom's dipole row, in the same order.
System charged_sites_cluster() {
  System s;
  s.atoms = {{0.0, 0.0, 0.0, -0.60, 0.9, 1},  {0.9, 0.4, 0.1, 0.30, 0.5, 2},   {-0.3, 0.9, -0.2, 0.30, 0.5, 2},
             {2.4, -1.1, 1.3, -0.60, 0.9, 1}, {3.1, -0.5, 1.9, 0.30, 0.5, 2},  {2.2, -2.0, 1.8, 0.30, 0.5, 2}};
  for (int i = 1; i <= 6; ++i) s.field_excl.push_back({i});
  s.pol_excl.assign(s.atoms.size(), {});
  return s;
}

// The dipole-dipole energy of the screened rows at fixed dipoles, kcal/mol:
// C S (p_i·p_j B1 - (p_i·d)(p_j·d) B2) over every pair of sites i < j, isolated, in
// the rows of the lower atom: those of a site the energy leaves out hold none.
double direct_dipole_pairs(const Partage& p, const std::vector<double>& x) {
  const std::vector<double> mu = dipoles(p.nagroua);
  double e = 0.0;
  for (int i = 1; i <= p.nagroua; ++i)
    for (int j = i + 1; j <= p.nagroua && p.agroup(i) > static_cast<double>(1e-4f); ++j) {
      double d[3];
      separation(x, i, j, 0.0, d);
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + p.rvwalc1(i) + p.rvwalc1(j);
      const double r = std::sqrt(r2), ex = std::exp(-p.aper2 * r2);
      const double b1 = (std::erfc(p.aper * r) / r + p.gper1 * ex) / r2;
      const double b2 = (3.0 * b1 + p.gper2 * ex) / r2;
      const double* pi = &mu[3 * i - 3];
      const double* pj = &mu[3 * j - 3];
      const double a = pi[0] * d[0] + pi[1] * d[1] + pi[2] * d[2], b = pj[0] * d[0] + pj[1] * d[1] + pj[2] * d[2];
      const double c = pi[0] * pj[0] + pi[1] * pj[1] + pi[2] * pj[2];
      e += C * S((r - (p.rlimg2 - p.rclh)) / p.rclh) * (c * b1 - a * b * b2);
    }
  return e;
}

// The screened rows of every owner, with the dipole-dipole pairs where the owner is a
// site (dipoles) or without them; with damped, the damped dipole-dipole pairs alone
// (gdamp, over the same shell the rows damp).
Grad run_screened(Partage& p, const std::vector<double>& x, bool dipoles, bool damped = false) {
  const double* pm1 = v1(p.p1);
  return run_owners(p, x, [&](const PolarView& v, const EwaldScreen& es, int i, bool site, Grad& r) {
    if (damped && site)
      gdamp<PackedPairs>(v, i, 1, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, dipole_rows(p), p.rvwalc1.base(),
                         x.data(), pm1, r.g.data(), r.virt);
    else if (!damped)
      screened_rows(v, es, partners(v, p, x), i, 3, dipoles && site, r.g.data(), r.virt);
  });
}

// Rows of the same pairs entry by entry (the side bits aside), shell 3.
bool rows_coincide(const Partage& p, int i) {
  if (p.nlimita(3, i) != p.nlimite(3, i)) return false;
  for (int m = 0; m < p.nlimite(3, i); ++m) {
    const int32_t a = p.nbalpha(p.nlimita_index(i) + m), e = p.nbvdwe(p.nlimite_index(i) + m);
    if (pair_partner(a) != pair_partner(e) || pair_image(a) != pair_image(e)) return false;
  }
  return true;
}

TEST_F(ChargeFieldGradient, ScreenedRowsTakeTheDipolePairsFromEitherRow) {
  // The dipole-dipole part of the screened rows (with dipoles less without, less the
  // damped pairs of gdamp) against the differences of its screened energy, bounds as
  // above: on the mixed cluster, whose
  // dipole rows differ from its charge-field rows; on a cluster whose rows coincide
  // (the pairs of both kinds from one gathered row); and on the same cluster with
  // its dipole rows reversed shell by shell (the same shells, their pairs in another
  // order: each kind from its own row). The last two differ in the order of the
  // additions alone: 1e-12 kcal/(mol Å) covers sums of some ten terms below 10
  // kcal/(mol Å) each.
  enum class Rows { apart, coinciding, reversed };
  struct Case {
    const char* name;
    System s;
    Rows rows;
  };
  const std::vector<Case> cases = {{"mixed sites", cluster(), Rows::apart},
                                   {"charged sites", charged_sites_cluster(), Rows::coinciding},
                                   {"charged sites, dipole rows reversed", charged_sites_cluster(), Rows::reversed}};
  std::vector<Grad> full;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.s.atoms.size());
    const std::vector<double> x = set_up(st, c.s, 0.0, false);
    int rows = 0, coinciding = 0;
    for (int i = 1; i <= st.nagroua; ++i) {
      int32_t* row = &st.nbalpha(st.nlimita_index(i));
      if (c.rows == Rows::reversed) {
        std::reverse(row, row + st.nlimita(1, i));
        std::reverse(row + st.nlimita(1, i), row + st.nlimita(3, i));
      }
      rows += st.nlimita(3, i) > 0;
      coinciding += st.nlimita(3, i) > 0 && rows_coincide(st, i);
    }
    switch (c.rows) {
      case Rows::apart: EXPECT_EQ(coinciding, 0); break;
      case Rows::coinciding: EXPECT_EQ(coinciding, rows); break;
      case Rows::reversed: EXPECT_LT(coinciding, rows); break;
    }
    const Grad with = run_screened(st, x, true), without = run_screened(st, x, false);
    const Grad damped = run_screened(st, x, true, true);
    ASSERT_GT(max_abs(damped.g), 1e-3);  // the rows' damped shells hold pairs
    const Grad fd = differences(x, n, 0.0, step, scale_step,
                                [&](const std::vector<double>& y, double) { return direct_dipole_pairs(st, y); });
    ASSERT_GT(max_abs(fd.g), 1e-3);  // the term is there to be checked
    for (int q = 0; q < 3 * n; ++q)
      EXPECT_NEAR(with.g[q] - without.g[q] - damped.g[q], fd.g[q], grad_tol)
          << "atom " << q / 3 + 1 << " axis " << q % 3;
    EXPECT_NEAR(with.virt - without.virt - damped.virt, fd.virt, virt_tol);
    full.push_back(with);
  }
  for (size_t q = 0; q < full[1].g.size(); ++q) EXPECT_NEAR(full[1].g[q], full[2].g[q], 1e-12) << q;
  EXPECT_NEAR(full[1].virt, full[2].virt, 1e-12 * std::fabs(full[1].virt));
}

TEST_F(ChargeFieldGradient, EachEndCountsWhereItsSideSays) {
  // The faults the checks above are there to catch, seen to be large: taking the
  // sides from per-atom data (the one-sided exclusion made mutual) or leaving out the
  // rows of the atoms without polarizability moves the damped gradient by far more
  // than the bound of the differences.
  const System s = cluster();
  const int n = static_cast<int>(s.atoms.size());
  const std::vector<double> x = set_up(st, s, box, true);
  const Grad k = run_kernel(st, x, Term::damp);
  // Symmetric exclusion of the pair (1, 2): 2 also leaving out the charge of 1.
  System sym = s;
  sym.field_excl[1].push_back(1);
  auto deviation = [&](const System& sys) {
    const Grad fd = differences(x, n, box, step, scale_step, [&](const std::vector<double>& y, double l) {
      return direct(st, sys, y, l, Term::damp);
    });
    double m = 0.0;
    for (int q = 0; q < 3 * n; ++q) m = std::max(m, std::fabs(k.g[q] - fd.g[q]));
    return m;
  };
  EXPECT_LT(deviation(s), grad_tol);
  EXPECT_GT(deviation(sym), 1e4 * grad_tol);
  // The same rows with the damped entries of the non-polarizable owners dropped.
  for (int i = st.nagroua + 1; i <= st.nato; ++i) st.nlimite(1, i) = 0;
  const Grad cut = run_kernel(st, x, Term::damp);
  double m = 0.0;
  for (int q = 0; q < 3 * n; ++q) m = std::max(m, std::fabs(cut.g[q] - k.g[q]));
  EXPECT_GT(m, 1e4 * grad_tol);
}

// The passes of both levels: the short level (switched and damped terms), the full
// level by all pairs (bare and damped) and by the Ewald real space (screened and
// damped), each run with the charges and without; the difference is the charge-dipole
// part of the pass, the dipole-dipole terms cancelling.
struct PassCase {
  const char* name;
  int modlong;  // 0: the short level
  bool periodic;
  std::vector<Term> terms;
};

const std::vector<PassCase>& pass_cases() {
  static const std::vector<PassCase> c = {
      {"short level isolated", 0, false, {Term::switched, Term::damp}},
      {"short level periodic", 0, true, {Term::switched, Term::damp}},
      {"all pairs isolated", 1, false, {Term::bare, Term::damp}},
      {"Ewald real space isolated", 3, false, {Term::screened, Term::damp}},
      {"Ewald real space periodic", 3, true, {Term::screened, Term::damp}},
  };
  return c;
}

// A pass's gradient (its thread columns summed) and virial at the dipoles in p1.
Grad run_pass(Partage& p, const std::vector<double>& x, int modlong) {
  Themes t(p);
  p.modlong = modlong == 0 ? LongRange::all_pairs : static_cast<LongRange>(modlong);
  const int nt = std::max(parallel.nthreads, 1);
  const size_t L = static_cast<size_t>(p.length_optimal);
  std::vector<double> cols(L * static_cast<size_t>(nt), 0.0);
  p.e.fill(0.0);
  p.p2.fill(0.0);
  double ep = 0.0, eq = 0.0, eh = 0.0;
  Grad r;
  if (modlong == 0)
    enepol1(t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, x.data(), v1(p.e), v1(p.p1), v1(p.p2), ep, r.virt,
            cols.data(), p.gr1, p.gr2);
  else
    enepol2(long_range_field(p.modlong), t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en, x.data(),
            v1(p.e), v1(p.p1), v1(p.p2), eq, eh, ep, r.virt, cols.data(), p.gr1, p.gr2, t.tr, t.fs);
  r.g.assign(L, 0.0);
  for (int t = 0; t < nt; ++t)
    for (size_t k = 0; k < L; ++k) r.g[k] += cols[t * L + k];
  return r;
}

TEST_F(ChargeFieldGradient, PassesAreTheDerivativesOfTheChargeDipoleEnergy) {
  const System s = cluster();
  const int n = static_cast<int>(s.atoms.size());
  threads(1);
  for (const PassCase& c : pass_cases())
    for (bool mixed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (mixed ? " mixed" : " lower"));
      const double L = c.periodic ? box : 0.0;
      const std::vector<double> x = set_up(st, s, L, mixed);
      const Grad with = run_pass(st, x, c.modlong);
      // The same pass without charges: the dipole-dipole part alone.
      for (int i = 1; i <= n; ++i) st.qe(i) = 0.0;
      charged_sites(st, x.data());
      const Grad without = run_pass(st, x, c.modlong);
      set_up(st, s, L, mixed);
      const Grad fd = differences(x, n, L, step, scale_step,
                                  [&](const std::vector<double>& y, double l) { return direct(st, s, y, l, c.terms); });
      // The difference also carries the rounding of the dipole-dipole part, 1e-15 of
      // its size (a few kcal/(mol Å)), well inside the bound.
      for (int q = 0; q < 3 * n; ++q)
        EXPECT_NEAR(with.g[q] - without.g[q], fd.g[q], grad_tol) << "atom " << q / 3 + 1 << " axis " << q % 3;
      EXPECT_NEAR(with.virt - without.virt, fd.virt, virt_tol);
    }
}

TEST_F(ChargeFieldGradient, PassesGiveTheSameBitsWhicheverThreadRunsAUnit) {
  // 27 copies of the cluster 7 Å apart (189 atoms, 54 of them charged without
  // polarizability), so that every pass has sites and row owners for each thread.
  const System s = grid_of(cluster(), 3, 7.0);
  const int n = static_cast<int>(s.atoms.size());
  for (const PassCase& c : pass_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x = set_up(st, s, c.periodic ? 21.0 : 0.0, true);
    threads(1);
    const Grad one = run_pass(st, x, c.modlong);
    threads(3);
    const Grad a = run_pass(st, x, c.modlong), b = run_pass(st, x, c.modlong);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.virt, b.virt);
    for (int late : {0, 2}) {
      const Grad h = run_held(late, [&] { return run_pass(st, x, c.modlong); });
      EXPECT_EQ(h.g, a.g) << "thread " << late << " late";
      EXPECT_EQ(h.virt, a.virt) << "thread " << late << " late";
    }
    // Against one thread only the order of the additions differs. A component of the
    // all-pairs pass sums some 190 charge terms of up to 10 kcal/(mol Å): their order
    // moves it by up to 190·1e-16·10 = 2e-13, hence the bound 1e-12 kcal/(mol Å); the
    // virial, the same terms times their separations, to 1e-12 of itself.
    for (int q = 0; q < 3 * n; ++q) EXPECT_NEAR(a.g[q], one.g[q], 1e-12) << q;
    EXPECT_NEAR(a.virt, one.virt, 1e-12 * std::fabs(one.virt));
  }
  threads(1);
}

}  // namespace
