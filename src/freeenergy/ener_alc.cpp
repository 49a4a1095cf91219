#include "freeenergy/ener_alc.hpp"

#include <algorithm>

#include "dynamics/box_scaling.hpp"
#include "energy/eneri.hpp"
#include "freeenergy/energy_alc.hpp"
#include "freeenergy/palchem.hpp"
#include "polarization/alchemical_field.hpp"
#include "single/ncorps.hpp"

namespace quendar {

Components energy_components(const EnergyState& en, double etot) {
  return {etot, en.erep, en.eqq, en.epol, en.ephob, en.elh, en.eslh, en.etcm, en.ecoup, en.eitot};
}

bool approximate_road(const AlchemyOptions& aopt) {
  return !aopt.cfull_alc && aopt.n_alchem != 2 && aopt.n_alchem != 3 && aopt.n_alchem != 4;
}

namespace {

// The box as a test-area trial finds it, and its restore: the lengths, the volume and
// the image translations, and the coordinates the deformation moves.
struct SavedBox {
  double dl[3], vbox, vbox2;
  Array<double> x;
  SavedBox(const Partage& p, const Array<double>& xs) : dl{p.dlx, p.dly, p.dlz}, vbox(p.vbox), vbox2(p.vbox2), x(xs) {}
  void restore(Partage& p, Array<double>& xs) const {
    const double deformed = p.dlx * p.dly * p.dlz;
    p.dlx = dl[0], p.dly = dl[1], p.dlz = dl[2];
    p.vbox = vbox;
    p.vbox2 = vbox2;
    std::copy(x.begin(), x.end(), xs.begin());
    Themes t(p);
    rescale_dsymp(t.st, t.ls);
    newsym(t.eopt, t.st, t.en, deformed / (dl[0] * dl[1] * dl[2]));
  }
};

}  // namespace

Components ener_alc(Partage& p, double diter1, double diter2, Array<double>& x) {
  Themes t(p);
  // The test-area trial deforms the box and the coordinates for its coupling value
  // (the interface area times 1 + diter1 ds at constant volume); both are put back
  // after its energy, so that every trial starts from the box of the trajectory.
  if (t.aopt.n_alchem == 4) {
    const SavedBox box(p, x);
    talchem(alchemy_records(t), diter1, diter2, x);
    const Components c = full_energy(p, x);
    box.restore(p, x);
    return c;
  }
  talchem(alchemy_records(t), diter1, diter2, x);
  // One segment alone: the energy of that sub-element with the others masked, on a
  // copy of the record.
  if (t.aopt.cfull_alc && t.aopt.nsegname_alchemy >= 1) return segment_energy(p, x, t.aopt.nsegname_alchemy);
  if (approximate_road(t.aopt)) {
    const double e = energy_alc(p, x.data());
    return energy_components(p, e);
  }
  return full_energy(p, x);
}

Components full_energy(Partage& p, Array<double>& x) {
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
  // The test area changes no parameter: a switch would deform the box of the
  // trajectory, which its trials leave as they found it.
  if (t.aopt.n_alchem != 4) talchem(alchemy_records(t), diter1, diter2, x);
  snapshot_restore(s, p, p, p, p, p.clim2);
}

}  // namespace quendar
