/*
 * Collects borrowed pointers and copied scalar settings into one view for the tree walks; no array
 * is copied, so the state objects must outlive it and keep their storage.
 */
#include "fmm/sites.hpp"

namespace quendar {

FmmSites fmm_sites(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                   const Topology& top, const CheckedSettings& chk, const ListState& ls) {
  FmmSites s;
  s.nato = st.nato;
  // An array that is not allocated becomes a null pointer, which users of the view must expect.
  auto p = [](const auto& a) { return a.allocated() ? a.base() : nullptr; };
  s.qq = p(st.qq);
  s.qe = p(st.qe);
  s.rv = p(st.rvwalc1);
  s.ecor = p(st.ecor);
  s.agroup = p(st.agroup);
  s.adamp = p(pt.adamp);
  s.ntype = p(st.ntype);
  s.npere = p(st.npere);
  s.npera = p(st.npera);
  s.nepol = p(st.nepol);
  s.nmpol = p(st.nmpol);
  s.naexcv = &top.naexcv;
  s.nmexcv = &top.nmexcv;
  s.naexce_abs = &top.naexce_abs;
  s.nmexce = &top.nmexce;
  s.naexca = &top.naexca;
  s.nmexca = &top.nmexca;
  // List and row form come from the same ls because pol_partner decodes one with the other.
  s.nbalpha = p(dipole_rows(ls));
  s.rows = RowForm(ls);
  s.nlimita_index = &ls.nlimita_index;
  s.nlimita = &ls.nlimita;
  s.rmind = chk.rmind;
  s.dlims = eopt.dlims;
  s.fmmthetatol2 = chk.fmmthetatol2;
  s.fmmndirectlocal = chk.fmmndirectlocal;
  return s;
}

}  // namespace quendar
