// Thermostat constants and state for a target temperature, and the Nosé-Hoover
// chain half-step of the particles.
#pragma once

#include <cstdint>
#include <span>

#include "dynamics/propagate.hpp"
#include "state/dynamics_state.hpp"
#include "state/partage.hpp"
#include "state/restraint_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// (Re)initialises the chains, barostat and Gaussian-moment variables for the target
// temperature temp (K) when cflag is false; with cflag true (state restored from a
// restart) only the constants of the temperature and the steps are recomputed.
// `ensemble` is the ensemble code the run integrates (its own variables: the
// barostat mass of "NHP", the rates of "NSP", the Langevin coefficients of "lan");
// for "yos" mnos is lowered to 5 in the options.
struct ParThermView {
  const EnergyOptions& eopt;
  DynamicsOptions& dyopt;
  const ConstraintOptions& copt;
  const ConstraintState& cs;
  StructureState& st;
  CheckedSettings& chk;
  RunState& run;
  ThermostatState& th;
  WorkType ensemble;

  ParThermView(const Themes& t, WorkType ensemble)
      : eopt(t.eopt), dyopt(t.dyopt), copt(t.copt), cs(t.cs), st(t.st), chk(t.chk), run(t.run), th(t.ds),
        ensemble(ensemble) {}
  // The ensemble of the run's work codes.
  explicit ParThermView(const Themes& t) : ParThermView(t, t.fopt.work1) {}
};
void par_therm(const ParThermView& v, bool cflag, double temp);

// The Suzuki-Yoshida sub-steps of one chain (links 1..nhoover) over the step dt,
// driven by twice the kinetic energy ek2 (kcal/mol) against nkt = N_f kT: sets gt(1)
// from ek2, moves the chain and returns the momentum scale factor of the half-step.
double chain_steps(const DynamicsOptions& dyopt, const ThermostatState& th, const Chain& qt, Chain& xt, Chain& vt,
                   Chain& gt, double ek2, double nkt, double dt);

// Half-step operator of the chain over the step dt (fs): moves the chain by the
// Suzuki-Yoshida sub-steps and scales momentum components 1..nvar by one factor.
// The kinetic energy of particles ninit..nfin (ndf degrees of freedom) drives it;
// coef converts mass velocity^2 to kcal/mol.
// The kicks ks, when given, are made first, in the pass of the kinetic energy (as
// kicks(pt, ks) would): they reach no value beyond particle nfin, and particles before
// ninit take none.
void nhct(const DynamicsOptions& dyopt, ThermostatState& th, int32_t ninit, int32_t nfin, int32_t ndf,
          int64_t nvar, double coef, const double* dmatom, double* pt, double dt, std::span<const Kick> ks = {});
// The same half-step with the momenta left as they are: returns the factor nhct
// scales them by, for the caller's next pass over them to apply.
double nhct_factor(const DynamicsOptions& dyopt, ThermostatState& th, int32_t ninit, int32_t nfin, int32_t ndf,
                   double coef, const double* dmatom, const double* pt, double dt);

}  // namespace quendar
