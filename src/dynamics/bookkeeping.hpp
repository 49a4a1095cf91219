// Energy bookkeeping of a dynamics step: kinetic energy and temperature, the
// conserved energy of the ensemble with the terms of the thermostat variables,
// the pressure, running means and square means, the box-length window and, for
// neutral systems, the mean total dipole and the static dielectric constant.
#pragma once

#include <cstdint>

#include "dynamics/integrator.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// The records of the bookkeeping: the options and energies it reads, the
// statistics, the system dipole and the means it writes.
struct BookkeepingView {
  const FileOptions& fopt;
  const EnergyOptions& eopt;
  const DipoleOptions& dopt;
  const MacroOptions& mopt;
  const DynamicsOptions& dyopt;
  const ConstraintOptions& copt;
  const SolventAnalysisOptions& sopt;
  const StructureState& st;
  const EnergyState& en;
  const NonbondedState& nb;
  const PolarizationState& pol;
  const CheckedSettings& chk;
  const ConstraintState& cs;
  const Topology& top;
  DynaOutput& dyn;
  GeometryState& geo;
  DynamicsState& ds;

  explicit BookkeepingView(const Themes& t)
      : fopt(t.fopt), eopt(t.eopt), dopt(t.dopt), mopt(t.mopt), dyopt(t.dyopt), copt(t.copt), sopt(t.sopt),
        st(t.st), en(t.en), nb(t.nb), pol(t.pol), chk(t.chk), cs(t.cs), top(t.top), dyn(t.dyn), geo(t.geo),
        ds(t.ds) {}
};

// nde: samples in the running means (0 asks for a reset; each accumulating call
// adds 1). x: coordinates (for the system dipole), pt: momenta. The integrator of
// the step gives the ensemble's terms of the conserved energy and how the pressure
// is formed.
void etotdyn(const BookkeepingView& v, Integrator& in, int32_t& nde, const Array<double>& x, const Array<double>& pt);

}  // namespace quendar
