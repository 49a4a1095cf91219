#include "freeenergy/ener_alc.hpp"

#include "energy/eneri.hpp"
#include "freeenergy/palchem.hpp"

namespace quendar {

Components energy_components(const EnergyState& en, double etot) {
  return {etot, en.erep, en.eqq, en.epol, en.ephob, en.elh, en.eslh, en.etcm, en.ecoup, en.eitot};
}

Components ener_alc(Partage& p, double diter1, double diter2, Array<double>& x) {
  Themes t(p);
  talchem(alchemy_records(t), diter1, diter2, x);
  const bool cdyn = p.cdyn;
  p.cdyn = false;
  if (!p.clim1) p.clim2 = false;
  p.ccorre0 = true;
  p.ccorre1 = p.clim1;
  p.ccorre2 = p.clim2;
  double e = 0.0;
  eneri(p, x, e, p.gr);
  p.cdyn = cdyn;
  return energy_components(p, e);
}

void ener_alc_store(Partage& p, StateSnapshot& s) { snapshot_store(p, p, p, p, p.clim2, s); }

void ener_alc_restore(Partage& p, const StateSnapshot& s, double diter1, double diter2, Array<double>& x) {
  Themes t(p);
  talchem(alchemy_records(t), diter1, diter2, x);
  snapshot_restore(s, p, p, p, p, p.clim2);
}

}  // namespace quendar
