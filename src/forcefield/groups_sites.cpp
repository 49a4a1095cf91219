// Charge sites (metal cations and the atoms of charged groups) and the small
// molecules whose massless extra sites other subsystems place and constrain.
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "forcefield/groups_special.hpp"
#include "state/partage.hpp"

namespace quendar::groups {

void charge_sites() {
  auto& p = partage;
  std::vector<int32_t> sites;
  sites.reserve(static_cast<size_t>(p.nmeti));
  for (int32_t i = 1; i <= p.nato; ++i) p.cqmet(i) = 0;
  for (int32_t k = 1; k <= p.nmeti; ++k) {
    sites.push_back(p.nmet(k));
    p.cqmet(p.nmet(k)) = 1;
  }
  auto take = [&](int32_t first, int32_t last) {
    for (int32_t g = first; g <= last; ++g) {
      for (int s = 1; s <= 8; ++s) {
        const int32_t n = slot(g, s);
        if (n == 0 || p.cqmet(n)) continue;
        sites.push_back(n);
        p.cqmet(n) = 1;
      }
    }
  };
  // The oxo-anion to type-62 ranges are contiguous; the type-99 groups carry no charge.
  take(p.nooi, p.nforf);
  take(p.nch3i, p.nch3f);
  p.ncharge_tot = static_cast<int32_t>(sites.size());

  if (p.c_rep_qq_zero) {
    for (int32_t n : sites) {
      p.qq(n) = 0.0;
      p.qe(n) = 0.0;
      p.cqmet(n) = 0;
    }
    const int32_t first = sites.empty() ? 0 : sites.front();
    p.nmet.allocate(Range(1));
    p.nmet(1) = first;
    p.ncharge_tot = 0;
    p.nmeti = 0;
    p.rvwalc2_met.deallocate();
    return;
  }
  p.nmet.allocate(Range(p.ncharge_tot));
  for (int32_t k = 1; k <= p.ncharge_tot; ++k) p.nmet(k) = sites[static_cast<size_t>(k - 1)];
  p.rvwalc2_met.deallocate();
  if (p.ncharge_tot > 0) p.rvwalc2_met.allocate(Range(p.ncharge_tot));
}

namespace {

// One group row per molecule holding an atom of the kind's type; the atoms come in
// the order the parts give. A molecule that would overfill its eight slots stops
// the run: its extra sites could not be placed.
template <class Parts>
void molecule_rows(Appender& a, int32_t centre_type, Parts&& parts) {
  auto& p = partage;
  for (int32_t m = 1; m <= p.molecule_tot_num; ++m) {
    const int32_t b = p.nmolec(m - 1) + 1, e = p.nmolec(m);
    bool has = false;
    for (int32_t l = b; l <= e && !has; ++l) has = p.ntype(p.molec(l)) == centre_type;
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

void extra_site_molecules(Appender& a, const Array<double>& x) {
  auto& p = partage;
  auto centre_then_rest = [&](int32_t centre_type) {
    return [&p, centre_type](int32_t b, int32_t e, auto&& put) {
      for (int32_t l = b; l <= e; ++l)
        if (p.ntype(p.molec(l)) == centre_type) put(p.molec(l));
      for (int32_t l = b; l <= e; ++l)
        if (p.ntype(p.molec(l)) != centre_type) put(p.molec(l));
    };
  };

  a.start_kind();
  molecule_rows(a, p.ntype_oo2, [&](int32_t b, int32_t e, auto&& put) {
    for (int32_t l = b; l <= e; ++l)
      if (p.ntype(p.molec(l)) == p.ntype_oo2) put(p.molec(l));
    for (int32_t l = b; l <= e; ++l)
      if (type_name_is(p.molec(l), "XX")) put(p.molec(l));
    for (int32_t l = b; l <= e; ++l)
      if (type_name_is(p.molec(l), "XD")) put(p.molec(l));
  });
  p.no2i = a.first(), p.no2f = a.last();
  const int32_t n_o2 = p.no2f - p.no2i + 1;
  p.co2_quadrupole = false;
  if (n_o2 > 0) {
    // The quadrupole sites sit on the O-O axis; their offset is measured once on
    // the start structure, from the last O2 molecule.
    const int32_t g = p.no2f;
    const int32_t s1 = slot(g, 1), s2 = slot(g, 2), s4 = slot(g, 4), s5 = slot(g, 5);
    if (s4 != 0 && s5 != 0) {
      const double d1 = dist2(x, s4, s1), d2 = dist2(x, s5, s1), d0 = dist2(x, s2, s1);
      if (!(d0 > 0.0))
        fatal("(//,' Defgs : O2 molecule ',i0,' with coincident oxygens, must stop ',//)", g);
      const double dmin = (d1 > d2 || std::isnan(d1)) ? d2 : d1;
      p.dist_o2_xx = std::sqrt(dmin / d0);
      p.co2_quadrupole = true;
    }
  }

  a.start_kind();
  molecule_rows(a, p.ntype_nn2, centre_then_rest(p.ntype_nn2));
  p.nn2i = a.first(), p.nn2f = a.last();
  const int32_t n_n2 = p.nn2f - p.nn2i + 1;

  a.start_kind();
  if (p.cffm_classic) {
    molecule_rows(a, p.ntype_otip4p, centre_then_rest(p.ntype_otip4p));
    if (a.last() >= a.first()) {
      const int32_t g = a.last();
      // A molecule of fewer than four atoms has no extra site to measure.
      if (slot(g, 4) != 0) p.dist_tip4p_m = std::sqrt(dist2(x, slot(g, 4), slot(g, 1)));
    }
  }
  p.ntip4pi = a.first(), p.ntip4pf = a.last();

  p.cghost_atom = p.no2i <= p.ntip4pf;
  // Each O2 molecule carries three massless sites, each N2 molecule two.
  const int32_t r = 9 * n_o2 + 6 * n_n2;
  p.ndfc -= r;
  p.ndfc_p -= r;
  p.ndfr -= r;
  p.ndfc_init = p.ndfc;
  p.ndfr_init = p.ndfr;
}

}  // namespace quendar::groups
