#include "driver/global_counts.hpp"

#include "state/partage.hpp"

namespace quendar {

void gbl_init_scalars() {
  auto& g = partage;
  const auto& p = partage;
  g.gbl_nato = p.nato;
  g.gbl_natc = p.natc;
  g.gbl_ntot_part = p.ntot_part;
  g.gbl_ntot_partc = p.ntot_partc;
  g.gbl_nagroua = p.nagroua;
  g.gbl_nagrouc = p.nagrouc;
  g.gbl_nnate = p.nnate;
  g.gbl_nrat = p.nrat;
  g.gbl_nbond = p.nbond;
  g.gbl_nang = p.nang;
  for (int k = 1; k <= 4; ++k) g.gbl_ntor(k) = p.ntor(k);
  g.gbl_ntor_rep = p.ntor_rep;
  g.gbl_nwi = p.nwi;
  g.gbl_nwf = p.nwf;
  g.gbl_npf = p.npf;
  g.gbl_noi = p.noi;
  g.gbl_nof = p.nof;
  g.gbl_nlh_si = p.nlh_si;
  g.gbl_nlh_sf = p.nlh_sf;
  g.gbl_nioxy = p.nioxy;
  g.gbl_nfinlh = p.nfinlh;
  if (p.cfix)
    for (int k = 1; k <= 10; ++k) g.gbl_nca(k) = p.nca(k);
  g.dom_nato = p.nato;
  g.dom_natc = p.natc;
  g.dom_ntot_part = p.ntot_part;
  g.dom_ntot_partc = p.ntot_partc;
  g.dom_nagroua = p.nagroua;
  g.dom_nagrouc = p.nagrouc;
  partage.ncached_part = 0;
}

void gbl_init_arrays() {}
void gbl_final() {}

}  // namespace quendar
