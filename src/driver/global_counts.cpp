#include "driver/global_counts.hpp"

namespace quendar {

void gbl_init_scalars(GlobalVars& g, SiteCounts& sc, RunState& run, const StructureState& st,
                      const Topology& top, const GroupState& grp,
                      const ConstraintOptions& copt, const ConstraintState& cs) {
  g.gbl_nato = st.nato;
  g.gbl_natc = st.natc;
  g.gbl_ntot_part = st.ntot_part;
  g.gbl_ntot_partc = st.ntot_partc;
  g.gbl_nagroua = sc.nagroua;
  g.gbl_nagrouc = sc.nagrouc;
  g.gbl_nnate = sc.nnate;
  g.gbl_nrat = cs.nrat;
  g.gbl_nbond = st.nbond;
  g.gbl_nang = top.nang;
  for (int k = 1; k <= 4; ++k) g.gbl_ntor(k) = top.ntor(k);
  g.gbl_ntor_rep = run.ntor_rep;
  g.gbl_nwi = grp.nwi;
  g.gbl_nwf = grp.nwf;
  g.gbl_npf = grp.npf;
  g.gbl_noi = grp.noi;
  g.gbl_nof = grp.nof;
  g.gbl_nlh_si = grp.nlh_si;
  g.gbl_nlh_sf = grp.nlh_sf;
  g.gbl_nioxy = grp.nioxy;
  g.gbl_nfinlh = grp.nfinlh;
  if (copt.cfix)
    for (int k = 1; k <= 10; ++k) g.gbl_nca(k) = top.nca(k);
  g.dom_nato = st.nato;
  g.dom_natc = st.natc;
  g.dom_ntot_part = st.ntot_part;
  g.dom_ntot_partc = st.ntot_partc;
  sc.dom_nagroua = sc.nagroua;
  sc.dom_nagrouc = sc.nagrouc;
  run.ncached_part = 0;
}

void gbl_init_arrays() {}
void gbl_final() {}

}  // namespace quendar
