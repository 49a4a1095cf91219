// RATTLE constraint set-up and solver groups. Lengths are stored squared (Å²);
// every constraint removes one degree of unplaceddom.
#include "restraints/constraints.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "base/errors.hpp"
#include "forcefield/water_models.hpp"

namespace quendar {

namespace {

constexpr int32_t type_rigid = 102;  // force-field type whose bonds and angles are held

// Growing constraint table: entry k of the three vectors describes constraint k + 1, with its
// length squared.
struct Builder {
  std::vector<int32_t> k1, k2;
  std::vector<double> d2;
  void add(int32_t a, int32_t b, double len2) {
    k1.push_back(a);
    k2.push_back(b);
    d2.push_back(len2);
  }
};

double* at(Array<double>& x, int32_t i) { return x.base() + 3 * i - 2; }

double dist2(Array<double>& x, int32_t a, int32_t b) {
  const double* p = at(x, a);
  const double* q = at(x, b);
  return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
         (p[2] - q[2]) * (p[2] - q[2]);
}

// Moves atom m along the bond from atom f so that their distance becomes r.
void set_length(Array<double>& x, int32_t f, int32_t m, double r) {
  // Only m moves. With the atoms 2 apart and r = 1 it ends halfway to f; coinciding atoms give no
  // direction, hence the stop.
  const double d = std::sqrt(dist2(x, f, m));
  if (!(d > 0.0))
    fatal("(//,' Erreur defrat : atomes ',i0,' et ',i0,' confondus ',//)", f, m);
  double* pm = at(x, m);
  const double* pf = at(x, f);
  for (int c = 0; c < 3; ++c) pm[c] = pf[c] + (pm[c] - pf[c]) * r / d;
}

// Per-atom lists of the constraints, sized to the largest count.
void fill_lists(ConstraintState& cs, int32_t nato, const Builder& b) {
  // Counts first and fills afterwards, since the table width must be known before it is allocated.
  // Particles above nato are left out.
  std::vector<int32_t> count(static_cast<size_t>(nato) + 1, 0);
  const int32_t n = static_cast<int32_t>(b.k1.size());
  for (int32_t k = 0; k < n; ++k)
    for (int32_t a : {b.k1[k], b.k2[k]})
      if (a >= 1 && a <= nato) ++count[a];
  cs.max_ato_rat = std::max(1, *std::max_element(count.begin(), count.end()));
  cs.list_rat.allocate(Range(0, cs.max_ato_rat), Range(1, std::max(nato, 1)));
  for (int32_t k = 0; k < n; ++k)
    for (int32_t a : {b.k1[k], b.k2[k]})
      if (a >= 1 && a <= nato) {
        // Row 0 counts the constraints of atom a and the rows after it hold their 1-based numbers;
        // the counting relies on allocate giving zeros.
        const int32_t c = ++cs.list_rat(0, a);
        cs.list_rat(c, a) = k + 1;
      }
}

// Stops the run unless the restraints mctorf + 1 to mctorr are plain atom pairs, so that
// defrat_new may read both ends as atom numbers.
void check_rigid_kinds(const ConstraintOptions& copt, const RestraintTables& rt) {
  for (int32_t i = copt.mctorf + 1; i <= copt.mctorr; ++i) {
    // Only a distance between two atoms can be held by the solver; segment centres
    // are not particles.
    if (rt.nctor(0, i) != 2 || !copt.cftor_on_atoms)
      fatal("(' Erreur defrat : contraintes R non autorisee ')");
  }
}

}  // namespace

// Collects constraints in a Builder, moving atoms in x to the reference lengths on the way, then
// copies them to the final tables, corrects the degrees of freedom and forms the thermostat
// groups. The order matters: bonds are set before the closure distances are measured from x, and
// the per-atom lists are rebuilt once the collection is complete.
void defrat_new(ConstraintOptions& copt, ConstraintState& cs, StructureState& st,
                GroupState& grp, const Topology& top, const BondedParameters& bp,
                HbondParameters& hp, const EnergyOptions& eopt, const RestraintTables& rt,
                Array<double>& x) {
  cs.ngrat.deallocate();
  cs.mgrat.deallocate();
  cs.max_group_rattle = 10000;
  cs.nrat = 0;
  if (st.nato == 1) copt.crattle = copt.cratful = false;
  if (!copt.crattle && copt.mctorr - copt.mctorf < 1) {
    copt.crattle = false;
    return;
  }
  check_rigid_kinds(copt, rt);
  const int32_t nato = st.nato;
  Builder b;

  // Rigid distance restraints unplacedze the distance the structure has.
  for (int32_t i = copt.mctorf + 1; i <= copt.mctorr; ++i) {
    const int32_t a = rt.nctor(2, i), c = rt.nctor(1, i);
    if (a < 1 || a > st.natc || c < 1 || c > st.natc)
      fatal("(' Erreur defrat : contraintes R non autorisee ')");
    b.add(a, c, dist2(x, a, c));
  }

  if (copt.crattle) {
    // Atoms of zero mass switch on the CO2 and N2 constraints further down.
    bool ghost = false;
    for (int32_t i = 1; i <= nato; ++i)
      if (st.matom(i) == 0) ghost = true;
    // Bonds to hydrogen and bonds of type-102 atoms, at the reference length.
    for (int32_t k = 1; k <= st.nbond; ++k) {
      const int32_t i1 = st.mbond(1, k), i2 = st.mbond(2, k);
      const double r = bp.r0(bp.ntbond(k));
      // The hydrogen is the atom that moves, so its partner keeps its place.
      if (st.matom(i1) == 1) {
        b.add(i2, i1, r * r);
        set_length(x, i2, i1, r);
      } else if (st.matom(i2) == 1) {
        b.add(i1, i2, r * r);
        set_length(x, i1, i2, r);
      }
      if (st.ntype(i1) == type_rigid || st.ntype(i2) == type_rigid) {
        b.add(i1, i2, r * r);
        set_length(x, i1, i2, r);
      }
    }
    if (copt.cratful) {
      // Closures between the constrained partners of each atom make its angles
      // rigid; they see only the constraints made so far.
      fill_lists(cs, nato, b);
      // An atom with n partners gets n(n - 1)/2 closures: a carbon holding three hydrogens gets
      // three H-H distances. The new entries go to b only, so n and the lists stay fixed during
      // the loop.
      for (int32_t i = 1; i <= nato; ++i) {
        const int32_t n = cs.list_rat(0, i);
        const auto partner = [&](int32_t pos) {
          const int32_t k = cs.list_rat(pos, i) - 1;
          return b.k1[k] == i ? b.k2[k] : b.k1[k];
        };
        for (int32_t j1 = 1; j1 <= n - 1; ++j1)
          for (int32_t j2 = j1 + 1; j2 <= n; ++j2) {
            const int32_t p = partner(j1), q = partner(j2);
            b.add(p, q, dist2(x, p, q));
          }
        if (st.ntype(i) == type_rigid)
          for (int32_t m = 1; m <= top.list_bending(0, i); ++m) {
            const int32_t a = top.list_bending(m, i);
            const int32_t e1 = top.mangle(1, a), e3 = top.mangle(3, a);
            b.add(e1, e3, dist2(x, e1, e3));
          }
      }
    }
    // Rigid waters with the model's O-H length and H-O-H angle; the oxygen, the
    // bisector and the molecular plane are kept.
    double rt0 = 0.0, thet0 = 0.0;
    parwat(eopt, hp, rt0, thet0);
    // Half the angle lies on either side of the bisector; thet0 is in radians.
    const double ct = std::cos(thet0 / 2.0), sn = std::sin(thet0 / 2.0);
    for (int32_t k = grp.nwi; k <= grp.nwf; ++k) {
      if (grp.molh_alc.allocated() && grp.molh_alc(k) != 0) continue;
      const int32_t o = grp.molh(8 * k - 7), h1 = grp.molh(8 * k - 6), h2 = grp.molh(8 * k - 5);
      double* xo = at(x, o);
      double* x1 = at(x, h1);
      double* x2 = at(x, h2);
      double s[3], d[3];
      for (int c = 0; c < 3; ++c) {
        const double a = x1[c] - xo[c], bb = x2[c] - xo[c];
        s[c] = 0.5 * (a + bb);
        d[c] = a - bb;
      }
      const double e = s[0] * d[0] + s[1] * d[1] + s[2] * d[2];
      for (int c = 0; c < 3; ++c) d[c] -= e * s[c];
      const double ns = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      const double nd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // A straight H-O-H with equal arms makes s zero and coinciding hydrogens make d zero; the
      // divisions below need both lengths nonzero.
      if (!(ns > 0.0) || !(nd > 0.0))
        fatal("(//,' Erreur defrat : molecule d''eau degeneree, oxygene ',i0,//)", o);
      for (int c = 0; c < 3; ++c) {
        const double along = rt0 * ct * s[c] / ns, across = rt0 * sn * d[c] / nd;
        x1[c] = xo[c] + along + across;
        x2[c] = xo[c] + along - across;
      }
      b.add(o, h1, rt0 * rt0);
      b.add(o, h2, rt0 * rt0);
      // Measured after the hydrogens were placed, so it matches the new geometry.
      if (copt.cratful) b.add(h1, h2, dist2(x, h1, h2));
    }
    if (ghost) {
      if (grp.co2_quadrupole) {
        for (int32_t k = grp.no2i; k <= grp.no2f; ++k) {
          const int32_t o1 = grp.molh(8 * k - 7), o2 = grp.molh(8 * k - 6);
          b.add(o1, o2, dist2(x, o1, o2));
        }
        if (grp.no2f > grp.no2i) {
          const int32_t k = grp.no2f;
          const int32_t o1 = grp.molh(8 * k - 7), o2 = grp.molh(8 * k - 6);
          const int32_t s1 = grp.molh(8 * k - 4), s2 = grp.molh(8 * k - 3);
          // Ratio of the nearer site's distance from o1 to the o1-o2 distance; with squares 1 and
          // 4 over 16 it is sqrt(1/16) = 0.25.
          grp.dist_o2_xx =
              std::sqrt(std::min(dist2(x, s1, o1), dist2(x, s2, o1)) / dist2(x, o1, o2));
        }
      }
      for (int32_t k = grp.nn2i; k <= grp.nn2f; ++k) {
        const int32_t n1 = grp.molh(8 * k - 7), n2 = grp.molh(8 * k - 6);
        b.add(n1, n2, dist2(x, n1, n2));
      }
    }
  }

  // Exact tables.
  cs.nrat = static_cast<int32_t>(b.k1.size());
  cs.krat1.allocate(Range(1, std::max(cs.nrat, 1)));
  cs.krat2.allocate(Range(1, std::max(cs.nrat, 1)));
  cs.drat.allocate(Range(1, std::max(cs.nrat, 1)));
  for (int32_t k = 1; k <= cs.nrat; ++k) {
    cs.krat1(k) = b.k1[k - 1];
    cs.krat2(k) = b.k2[k - 1];
    cs.drat(k) = b.d2[k - 1];
  }
  // The first lists, if built, lacked the closures, the waters and the later pairs.
  fill_lists(cs, nato, b);

  // Subtracting from the stored initial counts keeps a repeated call from removing the constraints
  // twice.
  st.ndfc = st.ndfc_init - cs.nrat;
  st.ndfr = st.ndfr_init - cs.nrat;
  // From here crattle also covers runs with only rigid distance restraints, and it turns false
  // when nothing was collected.
  copt.crattle = cs.nrat > 0;

  // Thermostat groups: a seed atom with its still unplaced direct partners, then the
  // remaining particles one by one.
  const int32_t ntp = st.ntot_part;
  // Columns -1 and 0 and the two after the last group carry totals. There are at most ntp groups,
  // and 3 ntp leaves room for ntp + 2 columns.
  const int32_t ntpc = std::max(st.ntot_partc, 3 * ntp);
  cs.ngrat.allocate(Range(1, 2), Range(-1, ntpc));
  cs.mgrat.allocate(Range(1, ntpc));
  std::vector<char> unplaced(static_cast<size_t>(ntp) + 1, 1);
  int32_t ng = 0, t = 0;
  // Only direct partners join the seed. In a chain 1-2-3 atom 1 takes atom 2, and atom 3 then
  // finds no free partner and is left for the singles.
  for (int32_t i = 1; i <= nato; ++i) {
    if (!unplaced[i]) continue;
    unplaced[i] = 0;
    cs.mgrat(t + 1) = i;
    int32_t c = 1;
    for (int32_t m = 1; m <= cs.list_rat(0, i); ++m) {
      const int32_t k = cs.list_rat(m, i);
      for (int32_t a : {cs.krat1(k), cs.krat2(k)})
        if (a >= 1 && a <= ntp && unplaced[a]) {
          unplaced[a] = 0;
          ++c;
          cs.mgrat(t + c) = a;
        }
    }
    if (c > 1) {
      ++ng;
      cs.ngrat(1, ng) = c;
      cs.ngrat(2, ng) = t;
      t += c;
    } else {
      // A seed alone is released for the single-particle pass; t has not moved, so its entry in
      // mgrat can be overwritten.
      unplaced[i] = 1;
    }
  }
  cs.ngrat(1, -1) = ng;
  const int32_t t_multi = t;
  const int32_t nsingle = st.cmod_partp ? st.natc : st.ntot_part;
  int32_t ng_atoms = ng;
  // Particles left over follow the multi-particle groups, one group each; with cmod_partp set only
  // those up to natc are taken.
  for (int32_t i = 1; i <= nsingle; ++i) {
    if (!unplaced[i]) continue;
    cs.ngrat(2, ng + 1) = t;
    ++t;
    cs.mgrat(t) = i;
    ++ng;
    if (i <= nato) ng_atoms = ng;
  }
  // Totals kept in spare columns: -1 has the number of multi-particle groups, 0 the number of
  // groups, ng + 1 the particles in multi-particle groups, ng + 2 the groups without the singles
  // numbered above nato.
  cs.ngrat(1, 0) = ng;
  cs.ngrat(1, ng + 1) = t_multi;
  cs.ngrat(1, ng + 2) = ng_atoms;
  // Three per group, plus three with a box: two groups in a box give 9.
  cs.ndfg = 3 * ng + ((st.cbox || st.cboxs) ? 3 : 0);
  st.cmassg.allocate(Range(1, std::max(ng, 1)));
  // Turns the offsets in row 2 into 1-based starts: groups of 3 and 2 start at 1 and 4, and the
  // first single at 6.
  int32_t p = 1;
  for (int32_t g = 1; g <= cs.ngrat(1, -1); ++g) {
    cs.ngrat(2, g) = p;
    double m = 0.0;
    for (int32_t q = p; q < p + cs.ngrat(1, g); ++q) m += st.cmatom(cs.mgrat(q));
    st.cmassg(g) = m;
    p += cs.ngrat(1, g);
  }
  for (int32_t g = cs.ngrat(1, -1) + 1; g <= ng; ++g) {
    cs.ngrat(2, g) = p;
    st.cmassg(g) = st.cmatom(cs.mgrat(p));
    ++p;
  }

  cs.local_rat.allocate(Range(1, std::max(cs.nrat, 1)));
  std::iota(cs.local_rat.begin(), cs.local_rat.begin() + cs.nrat, 1);
  // A hydrogen goes wherever its heavy atom goes in the domain decomposition.
  if (!top.cato_mol_id && st.atom_group_id.allocated())
    for (int32_t i = 1; i <= nato; ++i) {
      // Hydrogens are skipped as owners, so an H-H closure does not tie one hydrogen to another.
      if (st.matom(i) == 1) continue;
      for (int32_t m = 1; m <= cs.list_rat(0, i); ++m) {
        const int32_t k = cs.list_rat(m, i);
        const int32_t h = cs.krat1(k) == i ? cs.krat2(k) : cs.krat1(k);
        if (h >= 1 && h <= nato && st.matom(h) == 1) st.atom_group_id(h) = i;
      }
    }
}

// Splits the constraints into groups that share no particle, by union-find over their end
// particles. Needs local_rat filled up to nrat, as defrat_new leaves it.
void define_group_rat(const ConstraintOptions& copt, ConstraintState& cs) {
  if (!copt.crattle) return;
  const int32_t n = cs.nrat;
  int32_t np = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t k = cs.local_rat(i);
    np = std::max({np, cs.krat1(k), cs.krat2(k)});
  }
  // Union of the particles of every constraint; the root with the smaller index
  // wins so that the result does not depend on the path taken.
  std::vector<int32_t> parent(static_cast<size_t>(np) + 1);
  std::iota(parent.begin(), parent.end(), 0);
  const auto find = [&](int32_t a) {
    while (parent[a] != a) {
      parent[a] = parent[parent[a]];
      a = parent[a];
    }
    return a;
  };
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t k = cs.local_rat(i);
    const int32_t r1 = find(cs.krat1(k)), r2 = find(cs.krat2(k));
    if (r1 != r2) parent[std::max(r1, r2)] = std::min(r1, r2);
  }
  // Groups numbered in the order of their first constraint.
  std::vector<int32_t> group_of_root(static_cast<size_t>(np) + 1, 0), group(n + 1, 0);
  cs.grp_nb_tot = 0;
  // Constraints (1,2), (3,4), (2,5) have roots 1, 3, 1 and get groups 1, 2, 1.
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t r = find(cs.krat1(cs.local_rat(i)));
    if (group_of_root[r] == 0) group_of_root[r] = ++cs.grp_nb_tot;
    group[i] = group_of_root[r];
  }
  cs.grp_nb_bonds.deallocate();
  cs.bond_list.deallocate();
  cs.grp_nb_bonds_max = std::numeric_limits<int32_t>::min();
  if (cs.grp_nb_tot == 0) return;
  cs.grp_nb_bonds.allocate(Range(1, cs.grp_nb_tot));
  for (int32_t i = 1; i <= n; ++i) ++cs.grp_nb_bonds(group[i]);
  for (int32_t g = 1; g <= cs.grp_nb_tot; ++g)
    cs.grp_nb_bonds_max = std::max(cs.grp_nb_bonds_max, cs.grp_nb_bonds(g));
  cs.bond_list.allocate(Range(1, cs.grp_nb_bonds_max), Range(1, cs.grp_nb_tot));
  // Columns are as long as the largest group and -1 marks the unused tail: in the example above
  // column 1 holds 1, 3 and column 2 holds 2, -1.
  cs.bond_list.fill(-1);
  std::vector<int32_t> fill(static_cast<size_t>(cs.grp_nb_tot) + 1, 0);
  for (int32_t i = 1; i <= n; ++i) cs.bond_list(++fill[group[i]], group[i]) = cs.local_rat(i);
}

}  // namespace quendar
