// Dynamics options and the inner-step quantities derived from them.
#pragma once

#include <cstdint>

namespace quendar {

struct DynamicsOptions {
  int32_t nstepd = 0;       // production steps
  int32_t ntherm = 1;       // thermalisation stages
  int32_t nstept = 0;       // steps per stage
  bool crest = false;       // start from the restart file
  bool crest_alc = false;   // the restart carries an alchemical state
  int32_t nresti = 0;
  double dtint = 0.0;       // inner time step, fs
  double dt = 0.0;          // inner time step once the section is read, fs
  int32_t niter = 1;        // inner steps per main step
  double diter = 1.0;
  double dtc = 0.0;         // momentum kick factor of the inner step
  double cggmt = 0.0;       // thermostat coupling, in main steps
  bool cmtst = false;
  double cggmt_lan = 0.0;
  double cpress = 0.0;
  int32_t nhoover = 0;
  int32_t mnos = 0;
  int32_t nyos = 0;
  int32_t nout = 0;
  int32_t noutput = 0;
  bool cwsol = true;
  bool cwrall = true;
  bool cstress_output = false;
  bool cproj_inertia = false;
  bool cstore_cftor = false;
};

}  // namespace quendar
