// Charge sites (metal cations and the atoms of charged groups) and the small
// molecules whose massless extra sites are placed and constrained during the run.
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "forcefield/groups_special.hpp"

namespace quendar::groups {

void charge_sites(const Perception& c, const ReplicaOptions& repopt, StructureState& st) {
  GroupState& grp = c.grp;
  std::vector<int32_t> sites;
  sites.reserve(static_cast<size_t>(st.nmeti));
  for (int32_t i = 1; i <= st.nato; ++i) st.cqmet(i) = 0;
  for (int32_t k = 1; k <= st.nmeti; ++k) {
    sites.push_back(st.nmet(k));
    st.cqmet(st.nmet(k)) = 1;
  }
  auto take = [&](int32_t first, int32_t last) {
    for (int32_t g = first; g <= last; ++g) {
      for (int s = 1; s <= 8; ++s) {
        const int32_t n = c.slot(g, s);
        if (n == 0 || st.cqmet(n)) continue;
        sites.push_back(n);
        st.cqmet(n) = 1;
      }
    }
  };
  // The oxo-anion to type-62 ranges are contiguous; the type-99 groups carry no charge.
  take(grp.nooi, grp.nforf);
  take(grp.nch3i, grp.nch3f);
  grp.ncharge_tot = static_cast<int32_t>(sites.size());

  if (repopt.c_rep_qq_zero) {
    for (int32_t n : sites) {
      st.qq(n) = 0.0;
      st.qe(n) = 0.0;
      st.cqmet(n) = 0;
    }
    const int32_t first = sites.empty() ? 0 : sites.front();
    st.nmet.allocate(Range(1));
    st.nmet(1) = first;
    grp.ncharge_tot = 0;
    st.nmeti = 0;
    grp.rvwalc2_met.deallocate();
    return;
  }
  st.nmet.allocate(Range(grp.ncharge_tot));
  for (int32_t k = 1; k <= grp.ncharge_tot; ++k) st.nmet(k) = sites[static_cast<size_t>(k - 1)];
  grp.rvwalc2_met.deallocate();
  if (grp.ncharge_tot > 0) grp.rvwalc2_met.allocate(Range(grp.ncharge_tot));
}

namespace {

// One group row per molecule holding an atom of the kind's type; the atoms come in
// the order the parts give. A molecule that would overfill its eight slots stops
// the run: its extra sites could not be placed.
template <class Parts>
void molecule_rows(const Perception& c, Appender& a, int32_t centre_type, Parts&& parts) {
  const Topology& top = c.top;
  for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
    const int32_t b = top.nmolec(m - 1) + 1, e = top.nmolec(m);
    bool has = false;
    for (int32_t l = b; l <= e && !has; ++l) has = c.st.ntype(top.molec(l)) == centre_type;
    if (!has) continue;
    Row r{};
    size_t n = 1;
    auto put = [&](int32_t at) {
      if (n > 8) {
        fatal("(//,' Defgs : molecule ',i0,' has more than 8 atoms for its group, must stop ',//)", m);
      }
      r[n++] = at;
    };
    parts(b, e, put);
    a.append(r);
  }
}

double dist2(const Array<double>& x, int32_t i, int32_t j) {
  const double dx = x(3 * i - 2) - x(3 * j - 2), dy = x(3 * i - 1) - x(3 * j - 1), dz = x(3 * i) - x(3 * j);
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void extra_site_molecules(const Perception& c, const EnergyOptions& eopt, StructureState& st, Appender& a,
                          const Array<double>& x) {
  const Topology& top = c.top;
  const SpecialTypes& sp = c.sp;
  GroupState& grp = c.grp;
  auto centre_then_rest = [&](int32_t centre_type) {
    return [&st, &top, centre_type](int32_t b, int32_t e, auto&& put) {
      for (int32_t l = b; l <= e; ++l)
        if (st.ntype(top.molec(l)) == centre_type) put(top.molec(l));
      for (int32_t l = b; l <= e; ++l)
        if (st.ntype(top.molec(l)) != centre_type) put(top.molec(l));
    };
  };

  a.start_kind();
  molecule_rows(c, a, sp.ntype_oo2, [&](int32_t b, int32_t e, auto&& put) {
    for (int32_t l = b; l <= e; ++l)
      if (st.ntype(top.molec(l)) == sp.ntype_oo2) put(top.molec(l));
    for (int32_t l = b; l <= e; ++l)
      if (c.type_name_is(top.molec(l), "XX")) put(top.molec(l));
    for (int32_t l = b; l <= e; ++l)
      if (c.type_name_is(top.molec(l), "XD")) put(top.molec(l));
  });
  grp.no2i = a.first(), grp.no2f = a.last();
  const int32_t n_o2 = grp.no2f - grp.no2i + 1;
  grp.co2_quadrupole = false;
  if (n_o2 > 0) {
    // The quadrupole sites sit on the O-O axis; their offset is measured once on
    // the start structure, from the last O2 molecule.
    const int32_t g = grp.no2f;
    const int32_t s1 = c.slot(g, 1), s2 = c.slot(g, 2), s4 = c.slot(g, 4), s5 = c.slot(g, 5);
    if (s4 != 0 && s5 != 0) {
      const double d1 = dist2(x, s4, s1), d2 = dist2(x, s5, s1), d0 = dist2(x, s2, s1);
      if (!(d0 > 0.0))
        fatal("(//,' Defgs : O2 molecule ',i0,' with coincident oxygens, must stop ',//)", g);
      const double dmin = (d1 > d2 || std::isnan(d1)) ? d2 : d1;
      grp.dist_o2_xx = std::sqrt(dmin / d0);
      grp.co2_quadrupole = true;
    }
  }

  a.start_kind();
  molecule_rows(c, a, sp.ntype_nn2, centre_then_rest(sp.ntype_nn2));
  grp.nn2i = a.first(), grp.nn2f = a.last();
  const int32_t n_n2 = grp.nn2f - grp.nn2i + 1;

  a.start_kind();
  if (eopt.cffm_classic) {
    molecule_rows(c, a, sp.ntype_otip4p, centre_then_rest(sp.ntype_otip4p));
    if (a.last() >= a.first()) {
      const int32_t g = a.last();
      // A molecule of fewer than four atoms has no extra site to measure.
      if (c.slot(g, 4) != 0) grp.dist_tip4p_m = std::sqrt(dist2(x, c.slot(g, 4), c.slot(g, 1)));
    }
  }
  grp.ntip4pi = a.first(), grp.ntip4pf = a.last();

  grp.cghost_atom = grp.no2i <= grp.ntip4pf;
  // Each O2 molecule carries three massless sites, each N2 molecule two.
  const int32_t r = 9 * n_o2 + 6 * n_n2;
  st.ndfc -= r;
  st.ndfc_p -= r;
  st.ndfr -= r;
  st.ndfc_init = st.ndfc;
  st.ndfr_init = st.ndfr;
}

}  // namespace quendar::groups
