#include "forcefield/site_lists.hpp"

#include <cmath>

#include "state/partage.hpp"

namespace quendar {

void ralpha() {
  auto& p = partage;
  const double small = static_cast<double>(1.0e-4f);
  p.nagroup = 0;
  p.nagn = 0;
  p.nnate = 0;
  p.narec = 0;
  p.npere(0) = false;
  for (int32_t i = 1; i <= p.nato; ++i) {
    p.natvdw(i) = i;
    if (p.npere(i)) {
      p.natet(++p.nnate) = i;
      p.nepol(i) = 1;
    } else {
      p.nepol(i) = 0;
    }
    if (p.npera(i)) {
      p.natpol(++p.nagroup) = i;
      p.natpol_inv(i) = p.nagroup;
      p.nmpol(i) = 1;
    } else {
      p.natn(++p.nagn) = i;
      p.nmpol(i) = 0;
    }
  }
  if (p.cbox)
    for (int32_t i = 1; i <= p.nato; ++i)
      if (std::abs(p.qe(i) - p.qq(i)) > small) p.marec(++p.narec) = i;
  p.nagroua = p.nagroup;
  // Extra centres and base-level pseudo-particles are polarizable sites after the atoms.
  for (int32_t i = p.nato + 1; i <= p.natc; ++i) {
    const int32_t k = p.nagroua + i - p.nato;
    p.natpol(k) = i;
    p.natvdw(i) = i;
    p.natpol_inv(i) = k;
    for (int32_t d = 1; d <= p.maxdom; ++d) p.nlimita(d, i) = 0;
  }
  if (p.natc > p.nato) p.nagroup = p.nagroua + p.natc - p.nato;
  for (int32_t i = p.natc + 1; i <= p.ntot_part; ++i) p.natvdw(i) = i;
  p.natvdw(p.ntot_part + 1) = p.ntot_part + 1;
  p.nagrouc = p.nagroup;

  double sq = 0.0, se = 0.0;
  for (int32_t i = 1; i <= p.nato; ++i) sq += std::abs(p.qq(i));
  for (int32_t i = 1; i <= partage.gbl_nato; ++i) se += std::abs(p.qe(i));
  double sqg = 0.0;
  for (int32_t i = 1; i <= partage.gbl_nato; ++i) sqg += std::abs(p.qq(i));
  if (p.natc > p.nato)
    p.cnopol = p.nato == 0 ? p.cmloc : sq == 0.0;
  else
    p.cnopol = p.nnate == 0 || p.nagroua == 0 || p.cdpd;
  p.cno_dipole_dipole = false;
  if (p.cnopol && p.cpmem) p.cpmem = false;
  p.cno_charge = sqg == 0.0 && se == 0.0;
  p.dom_nagroua = p.nagroua;
  p.dom_nagrouc = p.nagrouc;
}

}  // namespace quendar
