#include "freeenergy/ener_alc.hpp"

#include "energy/site_coordinates.hpp"
#include "freeenergy/energy_alc.hpp"
#include "freeenergy/palchem.hpp"
#include "polarization/alchemical_field.hpp"

namespace quendar {

Components energy_components(const EnergyTerms& en, double etot) {
  return {etot, en.erep, en.eqq, en.epol, en.ephob, en.elh, en.eslh, en.etcm, en.ecoup, en.eitot};
}

bool approximate_road(const AlchemyOptions& aopt) {
  return !aopt.cfull_alc && aopt.n_alchem != 2 && aopt.n_alchem != 3 && aopt.n_alchem != 4;
}

Components ener_alc(EnergyEngine& engine, double diter1, double diter2, Array<double>& x) {
  Partage& p = engine.record;
  Components c{};
  in_workspace(engine, [&] {
    Themes t(p);
    talchem(alchemy_records(t), diter1, diter2, x);
    if (approximate_road(t.aopt)) c = energy_components(p, energy_alc(p, x.data()));
  });
  if (!approximate_road(p)) {
    EnergyRequest rq;
    rq.fresh = false;
    const EnergyResult r = evaluate(engine, EnergyFrame{x}, rq);
    c = energy_components(r.terms, r.etot);
  }
  return c;
}

void ener_alc_store(EnergyEngine& engine, const Array<double>& x) {
  Partage& p = engine.record;
  *engine.workspace = copy_workspace(EnergyEngine{p});
  if (!approximate_road(p) || p.n_alchem > 1) return;
  // The approximate evaluations add the field of the sites' charges at each coupling
  // value to a charge field that holds it no more.
  in_workspace(engine, [&] {
    Themes t(p);
    duplicate_vector(t.st, t.ff, t.grp, x);
    Array<double>& field = t.eopt.clim1 ? t.pol.e2 : t.pol.e;
    if (field.allocated())
      champe(t.aopt, t.eopt, t.st, t.top, t.chk, t.ff, t.grp, t.ls, t.run, t.al, true, -1.0, &x(1), &field(1));
  });
}

void ener_alc_restore(EnergyEngine& engine, double diter1, double diter2, Array<double>& x) {
  in_workspace(engine, [&] {
    Themes t(engine.record);
    talchem(alchemy_records(t), diter1, diter2, x);
  });
}

}  // namespace quendar
