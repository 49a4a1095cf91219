/*
 * Copies counts by value, so the domain counts go stale when the structure's change, until
 * gbl_init_scalars runs again.
 */
#include "driver/global_counts.hpp"

namespace quendar {

void gbl_init_scalars(GlobalVars& g, SiteCounts& sc, RunState& run, const StructureState& st) {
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
