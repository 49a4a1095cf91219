#include "freeenergy/ener_alc.hpp"

#include <algorithm>

#include "dynamics/box_scaling.hpp"
#include "energy/site_coordinates.hpp"
#include "freeenergy/energy_alc.hpp"
#include "freeenergy/palchem.hpp"
#include "polarization/alchemical_field.hpp"
#include "single/ncorps.hpp"

namespace quendar {

namespace {

// Every level at x in the engine's workspace, from the dipoles it has.
Components full_energy(EnergyEngine& engine, Array<double>& x) {
  EnergyRequest rq;
  rq.fresh = false;
  const EnergyResult r = evaluate(engine, EnergyFrame{x}, rq);
  return energy_components(r.terms, r.etot);
}

// The box as a test-area trial finds it, and its restore: the lengths, the volume and
// the image translations of the record, the coordinates the deformation moves, and
// the reciprocal-space set-up of the engine's workspace.
struct SavedBox {
  double dl[3], vbox, vbox2 = 0.0;
  Array<double> x;
  SavedBox(EnergyEngine& engine, const Array<double>& xs)
      : dl{engine.record.dlx, engine.record.dly, engine.record.dlz}, vbox(engine.record.vbox), x(xs) {
    in_workspace(engine, [&] { vbox2 = engine.record.vbox2; });
  }
  void restore(EnergyEngine& engine, Array<double>& xs) const {
    Partage& p = engine.record;
    const double deformed = p.dlx * p.dly * p.dlz;
    p.dlx = dl[0], p.dly = dl[1], p.dlz = dl[2];
    p.vbox = vbox;
    std::copy(x.begin(), x.end(), xs.begin());
    Themes t(p);
    rescale_dsymp(t.st, t.ls);
    in_workspace(engine, [&] {
      p.vbox2 = vbox2;
      newsym(t.eopt, t.st, t.en, deformed / (dl[0] * dl[1] * dl[2]));
    });
  }
};

}  // namespace

Components energy_components(const EnergyTerms& en, double etot) {
  return {etot, en.erep, en.eqq, en.epol, en.ephob, en.elh, en.eslh, en.etcm, en.ecoup, en.eitot};
}

bool approximate_road(const AlchemyOptions& aopt) {
  return !aopt.cfull_alc && aopt.n_alchem != 2 && aopt.n_alchem != 3 && aopt.n_alchem != 4;
}

Components ener_alc(EnergyEngine& engine, double diter1, double diter2, Array<double>& x) {
  Partage& p = engine.record;
  // The test-area trial deforms the box and the coordinates for its coupling value
  // (the interface area times 1 + diter1 ds at constant volume); both are put back
  // after its energy, so that every trial starts from the box of the trajectory.
  if (p.n_alchem == 4) {
    const SavedBox box(engine, x);
    in_workspace(engine, [&] {
      Themes t(p);
      talchem(alchemy_records(t), diter1, diter2, x);
    });
    const Components c = full_energy(engine, x);
    box.restore(engine, x);
    return c;
  }
  Components c{};
  in_workspace(engine, [&] {
    Themes t(p);
    talchem(alchemy_records(t), diter1, diter2, x);
    if (approximate_road(t.aopt)) c = energy_components(p, energy_alc(p, x.data()));
  });
  // One segment alone: the energy of that sub-element with the others masked, on a
  // copy of the record.
  if (p.cfull_alc && p.nsegname_alchemy >= 1) return segment_energy(p, x, p.nsegname_alchemy);
  if (!approximate_road(p)) c = full_energy(engine, x);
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
  if (engine.record.n_alchem == 4) return;
  in_workspace(engine, [&] {
    Themes t(engine.record);
    talchem(alchemy_records(t), diter1, diter2, x);
  });
}

}  // namespace quendar
