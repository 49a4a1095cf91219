#include "freeenergy/ener_alc.hpp"

#include "energy/eneri.hpp"
#include "freeenergy/energy_alc.hpp"
#include "freeenergy/palchem.hpp"
#include "polarization/alchemical_field.hpp"

namespace quendar {

Components energy_components(const EnergyState& en, double etot) {
  return {etot, en.erep, en.eqq, en.epol, en.ephob, en.elh, en.eslh, en.etcm, en.ecoup, en.eitot};
}

bool approximate_road(const AlchemyOptions& aopt) {
  return !aopt.cfull_alc && aopt.n_alchem != 2 && aopt.n_alchem != 3 && aopt.n_alchem != 4;
}

Components ener_alc(Partage& p, double diter1, double diter2, Array<double>& x) {
  Themes t(p);
  talchem(alchemy_records(t), diter1, diter2, x);
  if (approximate_road(t.aopt)) {
    const double e = energy_alc(p, x.data());
    return energy_components(p, e);
  }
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

void ener_alc_store(Partage& p, StateSnapshot& s, const Array<double>& x) {
  snapshot_store(p, p, p, p, p.clim2, s);
  Themes t(p);
  if (!approximate_road(t.aopt) || t.aopt.n_alchem > 1) return;
  // The approximate evaluations add the field of the sites' charges at each coupling
  // value to a charge field that holds it no more; the snapshot keeps it as it was.
  duplicate_vector(t.st, t.ff, t.grp, x);
  Array<double>& field = t.eopt.clim1 ? t.pol.e2 : t.pol.e;
  if (field.allocated()) champe(t.aopt, t.eopt, t.st, t.top, t.chk, t.ff, t.grp, t.ls, t.run, t.al, true, -1.0, &x(1), &field(1));
}

void ener_alc_restore(Partage& p, const StateSnapshot& s, double diter1, double diter2, Array<double>& x) {
  Themes t(p);
  talchem(alchemy_records(t), diter1, diter2, x);
  snapshot_restore(s, p, p, p, p, p.clim2);
}

}  // namespace quendar
