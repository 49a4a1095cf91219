// Molecular-dynamics state: thermostat and barostat variables with the constants
// derived from the temperature and the steps, the multiple-time-step step's derived
// steps and scratch arrays, the momentum monitor, the extended-Lagrangian dipole
// constants, the dipole predictor's counters, and the energy bookkeeping (values of
// the current step, running means, windows).
//
// Units: kcal/mol, K, fs, Å, amu; a thermostat mass in kcal/mol·fs², a chain
// velocity in 1/fs, a chain force (already divided by the link mass) in 1/fs².
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "state/random_stream.hpp"
#include "state/array.hpp"

namespace quendar {

// Chains of 10 links, of which the first nhoover are used.
inline constexpr int32_t max_links = 10;
using Chain = Table<double, 1, max_links>;

// Thermostat and barostat state and the constants par_therm derives.
struct ThermostatState {
  // Particle chain: link masses, positions, velocities, forces / mass.
  Chain qt{}, xt{}, vt{}, gt{};
  // Barostat chain of "NHP".
  Chain qtp{}, xtp{}, vtp{}, gtp{};
  // Chain of the pseudo-particles (copies of the particle chain).
  Chain qt_p{}, xt_p{}, vt_p{}, gt_p{};
  // Barostat mass, velocity, position; the accumulated variable of "NSP".
  double qv = 0.0, vv = 0.0, xv = 0.0, sigxv = 0.0;
  // Two-moment Gaussian thermostat variables.
  double s1 = 0.0, s2 = 0.0, ps1 = 0.0, ps2 = 0.0;
  // kT (kcal/mol); 1/kT is drt of the option checks.
  double ert = 0.0;
  // 1/2, 1/4, 1/8 of the thermostat step mordre*mordre2*diter*dt (fs).
  double dt2 = 0.0, dt4 = 0.0, dt8 = 0.0;
  // Suzuki-Yoshida weights, each divided by mnos.
  Table<double, 1, 5> cyosh{};
  // N_f kT, N_f (kT)^2, N_f kT tau^2, and the Gaussian-moment constants.
  double ednt = 0.0, ep = 0.0, qcoup1 = 0.0, qcoup2 = 0.0;
  double cn13 = 0.0, cn23 = 0.0, cn43 = 0.0;
  // Pseudo-particle friction: dissipative coefficient -sigma^2/(2kT) and random-force
  // amplitude sigma/sqrt(diter dt), both derived from the option value friction_pp
  // (which stays as read).
  double friction_gamma_pp = 0.0, friction_amplitude = 0.0;
  // Extremes of the Langevin exponent h gamma / m over the particles.
  double lan_min = 0.0, lan_max = 0.0;
};

// What the multiple-time-step step keeps between calls.
struct StepState {
  double dt1 = 0.0;    // middle step, fs
  double dtc1 = 0.0;   // medium half-kick factor
  double dtc2 = 0.0;   // slow half-kick factor
  double dtmp2 = 0.0;  // outer step, fs
  double dtnhc = 0.0;  // thermostat step, fs
  bool ctest_ccorre1 = true;  // the slow level may be re-evaluated in this run
  // Position scale and drift factors of the inner step and their compositions over
  // the middle step.
  double xcor = 1.0, pxcor = 1.0, xcor_part = 1.0, pxcor_part = 0.0;
  // Scratch of the constrained drift and RATTLE: pre-drift positions, 4 values per
  // constraint, atom momenta after the kick.
  Array<double> xold, dxold, ptold;
  // The next ordinary drift measures the off-diagonal constraint virial.
  bool c_stress = true;
  // Off-diagonal constraint virials of the drift and of the velocity correction.
  Array<double, 2> pstres_full_cons_old{Range(3), Range(3)};
  Array<double, 2> pstres_full_cons{Range(3), Range(3)};
  // Largest number of position sweeps a constraint group may take before the run stops.
  int32_t max_shake_sweeps = 1000;
  // Energy calls made by the step since the start of the run.
  int64_t energy_calls = 0;
  // Ratios of the time step to the coupling times of the flooding rescaling and of
  // the dipole-momentum rescaling, formed at the start of every run.
  double thauf_ratio = 0.0, thaum_ratio = 0.0;
  // A drift found a particle beyond the list margin in this run.
  bool moved_too_far = false;
  // The fast-level gradient whose first fast_cleared_n values the last drift zeroed
  // once it had read them (null when none): the next evaluation's zeroing of that
  // level has nothing left to do there, and forgets it.
  const double* fast_cleared = nullptr;
  int64_t fast_cleared_n = 0;
};

// Momentum monitor: centre-of-mass and rotational kinetic energies (K), calls since
// the first call of the structure, running sum of the total momentum (Langevin).
struct MomentumMonitor {
  double kinetic_momentum = 0.0, angular_momentum = 0.0;
  int32_t niter_consg = 0;
  Table<double, 1, 3> prg_moy{};
};

// Extended-Lagrangian dipoles and the dipole predictor.
struct DipoleDynamics {
  int32_t ndfa = 0;     // degrees of freedom of the dipole momenta
  double tfke = 1.0;    // temperature of the dipole momenta, K
  double cpmu = 0.0030129091669581502;  // kinetic-energy coefficient of the dipole momenta
  // Predictor: calls since the last prediction, history not yet filled once.
  int32_t npred1 = 0, npred2 = 0;
  bool neval1 = true, neval2 = true;
};

// Energy bookkeeping of the dynamics steps and the counters of the run.
struct DynaStatistics {
  int32_t nitdyn_init = 0;  // nitdyn when production began
  int32_t nitdyn_last = 0;  // step the run is to end at, for the progress line (0: not known)
  int32_t nstout = 0;       // step of the last report
  int32_t numxvg = 0, numxvgbin = 0, numdon = 0, numdif = 0, numpt = 0, numdata = 0;
  // Values of the current step.
  double epot = 0.0, ecin = 0.0, tcin = 0.0, press = 0.0;
  // Kinetic energy and temperature of the extended-Lagrangian dipoles.
  double ecin_mu = 0.0, tcin_mu = 0.0;
  // Running means and square means.
  double tmoy = 0.0, tmoy2 = 0.0, emtot = 0.0, detot = 0.0, empot = 0.0, depot = 0.0;
  double em_nb = 0.0, de_nb = 0.0, etorm = 0.0, detorm = 0.0, emcou = 0.0, decou = 0.0;
  double emcou_rep = 0.0, emcou_3a = 0.0, emsol = 0.0, desol = 0.0, pvol = 0.0, pvol2 = 0.0;
  double vmoy = 0.0, vmoy2 = 0.0, dmoy = 0.0, dmoy2 = 0.0, dipolm = 0.0, dipolm2 = 0.0;
  double dipolp2 = 0.0;
  double dlxmoy = 0.0, dlymoy = 0.0, dlzmoy = 0.0;
  bool cinit_nde = false, cdepout = false;
  // Reference of the energy-conservation line, last conserved energy, and the
  // Gaussian-moment energies.
  double etot_init = 0.0, etot_time = 0.0, es = 0.0, ecs1 = 0.0, ecs2 = 0.0;
  // Box-length window and dipole window of the bookkeeping.
  int32_t nitbox = 0, ndbox = 1, nde_eps = 0;
  double dipolm2_eps = 0.0, tmoy_eps = 0.0, vmoy_eps = 0.0;
  int32_t icav = 1, ncavfin = 1;
  bool rflo = false;
};

// Working state of the stochastic updates and of two thermostats: the noise streams
// of the Langevin kicks and the pseudo-particle friction (one per fixed block of
// particles, so that a particle's deviates depend neither on the thread count nor on
// the schedule), the step count their seeds were taken from (-1: seed at the next
// draw), the cached reciprocal masses 1/qcoup1, 1/qcoup2 of the two-moment
// thermostat.
struct ThermostatWork {
  std::vector<WellStream> noise;
  int32_t noise_seed_step = -1;
  double dcoup1 = 0.0, dcoup2 = 0.0;
};

struct DynamicsState : ThermostatState, StepState, MomentumMonitor, DipoleDynamics, DynaStatistics, ThermostatWork {};

}  // namespace quendar
