// Work type tra: the frames of a stored dynamics run of the structure replayed one by
// one (a window of iterations, every ndqm-th frame), the per-frame quantities summed,
// and the run summary printed on the listing.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Running sums of the analysed frames (each quantity and its square).
struct ReplaySums {
  int32_t niter = 0;       // frames analysed
  int32_t niter_diff = 0;  // analysed frames with a diffusion coefficient
  double etot0 = 0.0;      // total energy of the first analysed frame
  double rcin_aveg = 0.0, rcin_aveg_2 = 0.0, rcin_min = 0.0, rcin_max = 0.0;
  double tmoy = 0.0, tmoy2 = 0.0, emoy = 0.0, emoy2 = 0.0, etotm = 0.0, etotm2 = 0.0;
  double vmoy = 0.0, vmoy2 = 0.0, prmoy = 0.0, prmoy2 = 0.0, dmoy = 0.0, dmoy2 = 0.0;
  double deltae = 0.0, dptot = 0.0, dptot2 = 0.0;
};

// One frame's values into the sums: the header's energies, volume, pressure and
// diffusion coefficient, the temperature from the momenta, the rotational energy and
// the magnitude of the total dipole (e Å).
struct ReplayFrameValues {
  double etoti = 0.0, epot = 0.0, tcin = 0.0, voli = 0.0, press = 0.0;
  bool has_diff = false;
  double cdiff = 0.0, rcin = 0.0, vddyn = 0.0;
};
void replay_add(ReplaySums& s, const ReplayFrameValues& f);

// The main summary of the replay on unit out; cnb: isolated system (the rotational
// energy lines); extra: the structure has particles beyond the atoms (the solvation
// line with the running means of the dynamics record).
void replay_summary(int32_t out, const ReplaySums& s, bool cnb, bool extra, const DynaStatistics& dyn);

void maintra(Partage& p, Array<double, 1>& x, int32_t ndimprob, Array<double, 2>& prob, Array<double, 2>& gmoy_pmf);

}  // namespace quendar
