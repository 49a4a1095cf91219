/*
 * Sorts the atoms into lists of charged and polarizable sites, appends the centres beyond the
 * atoms, and derives from the counts and charge sums whether polarization and charges are present.
 * The atoms must be numbered first, because the later centres take the list positions that follow
 * the last polarizable atom.
 */
#include "forcefield/site_lists.hpp"

#include <cmath>


namespace quendar {

void ralpha(DipoleOptions& dopt, const PairTables& pt, StructureState& st, SiteCounts& sc, PairSegments& lb) {
  const double small = static_cast<double>(1.0e-4f);
  st.nagroup = 0;
  sc.nagn = 0;
  sc.nnate = 0;
  sc.narec = 0;
  st.npere(0) = false;
  for (int32_t i = 1; i <= st.nato; ++i) {
    st.natvdw(i) = i;
    if (st.npere(i)) {
      st.natet(++sc.nnate) = i;
      st.nepol(i) = 1;
    } else {
      st.nepol(i) = 0;
    }
    if (st.npera(i)) {
      st.natpol(++st.nagroup) = i;
      st.natpol_inv(i) = st.nagroup;
      st.nmpol(i) = 1;
    } else {
      st.natn(++sc.nagn) = i;
      st.nmpol(i) = 0;
    }
  }
  if (st.cbox)
    for (int32_t i = 1; i <= st.nato; ++i)
      if (std::abs(st.qe(i) - st.qq(i)) > small) st.marec(++sc.narec) = i;
  sc.nagroua = st.nagroup;
  // Extra centres and base-level pseudo-particles are polarizable sites after the atoms.
  for (int32_t i = st.nato + 1; i <= st.natc; ++i) {
    // With nato 10, natc 12 and 4 polarizable atoms, sites 11 and 12 take positions 5 and 6, and
    // nagroup becomes 6 below.
    const int32_t k = sc.nagroua + i - st.nato;
    st.natpol(k) = i;
    st.natvdw(i) = i;
    st.natpol_inv(i) = k;
    for (int32_t d = 1; d <= st.maxdom; ++d) lb.nlimita(d, i) = 0;
  }
  if (st.natc > st.nato) st.nagroup = sc.nagroua + st.natc - st.nato;
  for (int32_t i = st.natc + 1; i <= st.ntot_part; ++i) st.natvdw(i) = i;
  st.natvdw(st.ntot_part + 1) = st.ntot_part + 1;
  sc.nagrouc = st.nagroup;

  double sq = 0.0, se = 0.0;
  // Absolute values keep a neutral structure with charged atoms from summing to zero.
  for (int32_t i = 1; i <= st.nato; ++i) sq += std::abs(st.qq(i));
  for (int32_t i = 1; i <= st.nato; ++i) se += std::abs(st.qe(i));
  if (st.natc > st.nato)
    sc.cnopol = st.nato == 0 ? pt.cmloc : sq == 0.0;
  else
    sc.cnopol = sc.nnate == 0 || sc.nagroua == 0 || st.cdpd;
  sc.cno_dipole_dipole = false;
  if (sc.cnopol && dopt.cpmem) dopt.cpmem = false;
  sc.cno_charge = sq == 0.0 && se == 0.0;
  sc.dom_nagroua = sc.nagroua;
  sc.dom_nagrouc = sc.nagrouc;
}

}  // namespace quendar
