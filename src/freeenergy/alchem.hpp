// Free-energy sampling of an alchemical dynamics: every nalcm steps the window's
// step count advances; past the equilibration the energy of the current
// configuration is evaluated at the neighbouring coupling values lambda +- h and one
// sample per energy component is added (FEP exponentials, TI and Jarzynski
// derivatives with respect to 1 - lambda); past the sampling the window closes: its
// free energies fill one column of the results table and lambda moves on.
// Energies in kcal/mol, kT in kcal/mol.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "state/array.hpp"
#include "state/dynamics_output_state.hpp"

namespace quendar {

// The ten components, k = 1..10 at place k - 1: total, repulsion, charge-charge,
// polarization, dispersion, hydrogen bond, strong hydrogen bond, charge transfer,
// coupling, intramolecular.
using Components = std::array<double, 10>;

// What the sampler asks of the dynamics.
struct SamplerHooks {
  // The components at the current coordinates with the parameters at (l1, l2).
  std::function<Components(double l1, double l2)> energy;
  // Snapshot of the dynamics state before the neighbouring evaluations, and its
  // restore with the parameters switched back to (l1, l2).
  std::function<void()> store;
  std::function<void(double l1, double l2)> restore;
  // A new window starts at (l1, l2): parameters, momenta, energy, thermostat.
  std::function<void(double l1, double l2)> next_window;
  // Jarzynski: the coordinates back at the start of the sweep (lists rebuilt).
  std::function<void()> jar_restart;
  // Restraint classes (kinds 2 and 3), when set: the restraint constant of the window
  // a fraction f in [0, 1] through its equilibration (1: the target of the sampling).
  std::function<void(double f)> restraint;
};

struct SamplerSetting {
  int32_t nmethal = 1;   // 0 FEP, 1 TI, 2 JAR
  int32_t nalcm = 1, ndalch1 = 0, ndalch2 = 0, nitalch = 0;
  double ert = 0.0;      // kT
  bool cbox = false;     // labels of the TI table
  int32_t unit = 6;      // listing
  bool print_samples = true;  // the TI table of every sample
  std::string dashed80 = std::string(80, '-');
  bool dashes = true;         // the dashed line before a window's result (not in a replay log)
  // The test-area surface tension (kind 4): FEP trials at lambda +- 1, the area of
  // the box face normal to the interfaces (Å^2) and its relative change per unit of
  // lambda. Its one window is closed again at every later call, from the sums of all
  // the samples since the sampling started.
  bool test_area = false;
  double area = 0.0, dsurface_ta = 0.0;
};

// Running means of the window kept by the dynamics bookkeeping (rows 31..33).
struct WindowMeans {
  double empot = 0.0, depot = 0.0, vmoy = 0.0;
};

enum class SampleStep { equilibration, sample, window_closed };

// Window lengths the sampler accepts: a framed stop otherwise (windows, sampling
// interval, equilibration and sampling lengths that are multiples of the interval,
// and two samples at least for a Jarzynski sweep).
void check_alchemy_windows(int32_t nmethal, int32_t n_alchem, int32_t nitalch, int32_t nalcm, int32_t ndalch1,
                           int32_t ndalch2);

// Window width, offset of the end windows and neighbouring step of the estimator.
struct WindowLayout {
  double cl_alc = 0.0, x_fep = 0.0, dh_alc = 0.0;
};
WindowLayout window_layout(int32_t nmethal, int32_t nitalch, int32_t nalcm, int32_t ndalch2);

// Lambda of a Jarzynski sweep after one more sample: lambda - cl_alc, 0 at the end of
// the sweep.
double jar_next(double lambda, double cl_alc);

// The fraction of a window's equilibration done after niter_ref_alc of its steps (1
// from its end on, and without equilibration).
double equilibration_fraction(int32_t niter_ref_alc, int32_t ndalch1);

// The face of a box normal to the axis `axis` ("X", "Y" or "Z"): its area (Å^2).
double face_area(const std::string& axis, double dlx, double dly, double dlz);

// One call every nalcm steps (and once after the last step of a stage).
SampleStep alchem(const SamplerSetting& s, FepProgress& fp, Array<double, 2>& valeur, const WindowMeans& m,
                  const SamplerHooks& h, int32_t& ndyna);

}  // namespace quendar
