// The periodic report of a dynamics (or optimisation, or relaxation) run: step and
// time, running means with their fluctuations, dipole-solver convergence, total
// dipole, diffusion coefficient, energy conservation, instantaneous values, energy
// components, bias, RMSD, geometric monitor, and the cost of the period. Printed on
// the listing with a blank prefix and copied into the restart file with "#".
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"

namespace quendar {

// Running means and square means of the statistics record (kcal/mol, K, the pressure
// unit, Å³, e Å).
struct ReportMeans {
  double emtot = 0.0, detot = 0.0, empot = 0.0, depot = 0.0, em_nb = 0.0, de_nb = 0.0;
  double etorm = 0.0, detorm = 0.0, tmoy = 0.0, tmoy2 = 0.0, pvol = 0.0, pvol2 = 0.0;
  double emcou = 0.0, decou = 0.0, emsol = 0.0, desol = 0.0, vmoy = 0.0, vmoy2 = 0.0;
  double dipolm = 0.0, dipolm2 = 0.0, dipolp2 = 0.0, vddyn = 0.0;
};

// Energy components of the last evaluation, kcal/mol.
struct ReportEnergies {
  double erep = 0.0, eqq = 0.0, epol = 0.0, edir = 0.0, ereac = 0.0;
  double elh = 0.0, ewint = 0.0, eitot = 0.0, ebond = 0.0, eang = 0.0, etor = 0.0;
  double est = 0.0, etimp = 0.0, ephob = 0.0, efix = 0.0, ecoup = 0.0, esol = 0.0;
  double eself = 0.0, esurf = 0.0, eslh = 0.0, etcm = 0.0, e3tc = 0.0;
};

// Accumulators of the dipole solver over the stage.
struct ReportDipoleSolver {
  double dif_mu_aveg = 0.0, difmax_mu_aveg = 0.0, difs_mu_aveg = 0.0, difmaxs_mu_aveg = 0.0;
  double moyit1 = 0.0, moyit2 = 0.0;
  int32_t niter_mu_aveg = 0, niters_mu_aveg = 0, nagrou1 = 0, nagrou2 = 0, nconmax = 0;
};

// Everything one report prints.
struct ReportInputs {
  int32_t nitdyn = 0;
  bool cdyn = false;  // dynamics running: time, rate and memory lines
  double dt = 0.0, diter = 1.0;
  int32_t mordre = 1, nout = 1, nlproc = 1;
  ReportMeans m;
  ReportEnergies e;
  ReportDipoleSolver mu;
  bool extra_centres = false;  // centres beyond the atoms (nato < natc)
  bool dipoles = false;        // induced dipoles solved (neither cmcp nor cnopol)
  bool cion = false;           // neutral system
  int32_t naveg_short = 1;
  double depmoy = 0.0, depmoy2 = 0.0;
  double etot_init = 0.0, etot_time = 0.0, t = 0.0;
  int32_t ndfc = 0;
  double kinetic_momentum = 0.0, angular_momentum = 0.0;
  double tcin = 0.0, press = 0.0, vbox = 0.0, etots = 0.0, epot = 0.0, ecins = 0.0;
  std::string caopt = std::string(18, ' ');
  double grad = 0.0;
  bool cbox = false;
  bool restraints = false;      // cfix, cftor, caxe_fix or a coordination restraint
  bool special_groups = false;  // special hydrogen-bond and charge-transfer ranges not empty
  bool camd_pot = false, camd_tor = false;
  double vamd_pot = 0.0, vamd_tor = 0.0;
  bool canrm = false;
  double vrmsd = 0.0;
  bool cangm = false;
  int32_t maxgm = 0;
  const Array<double>* vgm = nullptr;
  bool canch = false;
  double deltat = 0.0;   // elapsed (wall) time of the period, s
  double deltate = 0.0;  // of which in energy evaluations, s
  double cpu = -1.0;     // processor time of the process over the period, s (below 0: not measured)
  int32_t nitdyn_last = 0;  // step the run ends at (0: not known)
  float domain_balance = 0.0f;
  bool memory_line = false;  // dynamics outside trajectory analysis
  int64_t vmem = 0, rmem = 0;
};


// One report on unit out with prefix chali: cflag opens it with a dashed line, cb
// prints the volume mean, copt the optimisation block, cwrel (relaxation) leaves out
// the energy-conservation lines. Clears cdepout after printing the diffusion line.
void detout(bool cflag, int32_t out, char chali, bool cb, bool copt, bool cwrel, const ReportInputs& in,
            bool& cdepout, ReportSnapshot& snap);

// The progress line of a dynamics report, for standard error: the step of the total,
// the share done, the rate and the expected end on the wall clock ("" without a
// step count), from the period's wall time; `now` is the current time (s since the
// epoch).
std::string progress_line(const ReportInputs& in, double now);

// Fluctuation sqrt(S - m²), 0 when that is not positive.
double fluctuation(double square_mean, double mean);

}  // namespace quendar
