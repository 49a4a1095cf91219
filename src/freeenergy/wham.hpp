// Potential of mean force along one restrained coordinate from umbrella-sampling
// window histograms: the weighted histogram analysis (self-consistent window free
// energies), umbrella integration with Gaussian windows and with the histograms'
// own slopes, and the integrated mean restraint force. Bias of window j:
// U_j = K_j (xi - xi0_j)^2 (no factor 1/2), kcal/mol. Over two coordinates, the
// weighted histogram analysis on their grid, with the two biases added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/array.hpp"

namespace quendar {

// The coordinate's histogram: bin b is centred on lower + b * width (input unit: Å or
// degrees); conv turns the input unit into the restraint's (1, or pi/180 for angles).
// The torsion restraint acts on the unsigned angle: its bias is taken on the folded
// value while the histogram keeps the sign.
struct PmfAxis {
  double lower = 0.0;
  double width = 1.0;
  double conv = 1.0;
  bool torsion = false;
};

struct PmfResult {
  int32_t nmin = 0, nmax = 0;                 // populated bins
  std::vector<int32_t> empty;                 // windows without samples, left out
  std::vector<double> xi0, mean, var, fwin;   // per window: reference, mean, variance (input unit), f_j (kcal/mol)
  std::vector<double> wham, ui_gau, ui_der, force;  // profiles over bins nmin..nmax, minimum 0
  int32_t niter = 0;
  double rms = 0.0;
  bool converged = false;
};

// Estimates the profiles for nf windows from prob(b, j) (counts in bins 0..ndim1,
// xi0 in prob(-2, j) and K in prob(-1, j), restraint units) and gmoy_pmf(b, j) (sums
// of the restraint force), at temperature t (K). prob is normalised and gmoy_pmf
// turned into mean forces in place. No sample in any window stops the run.
PmfResult pmf_estimate(const PmfAxis& ax, double t, int32_t ndim1, Array<double, 2>& prob,
                       Array<double, 2>& gmoy_pmf);

// Writes the report lines on unit rep, the window table and the normalised window
// histograms on unit prb, the four profiles on unit pmf.
void pmf_write(const PmfAxis& ax, const PmfResult& r, int32_t ndim1, const Array<double, 2>& prob,
               const std::string& nom3, int32_t rep, int32_t prb, int32_t pmf);

// Two coordinates: the grid of bin pairs (b1, b2), b1 = 0..n1 and b2 = 0..n2, each
// on its own axis, flattened into one histogram index with b1 running fastest.
struct PmfGrid {
  PmfAxis axis[2];
  int32_t n1 = 0, n2 = 0;
  int32_t bin(int32_t b1, int32_t b2) const { return b1 + (n1 + 1) * b2; }
  int32_t last_bin() const { return (n1 + 1) * (n2 + 1) - 1; }
  // Centre of bin b along coordinate k (0 or 1), in the input unit.
  double x(int k, int32_t b) const { return axis[k].lower + b * axis[k].width; }
};

struct PmfResult2 {
  std::vector<int32_t> empty;               // windows without samples, left out
  std::vector<double> fwin;                 // f_j per window (kcal/mol)
  std::vector<double> prob, wham;           // unbiased probability and profile per grid bin
  int32_t niter = 0;
  double rms = 0.0;
  bool converged = false;
};

// The estimate over the grid for nf windows from prob(b, j) (counts per flattened
// bin; xi0 and K of coordinate 1 in prob(-4, j) and prob(-3, j), of coordinate 2 in
// prob(-2, j) and prob(-1, j), restraint units), at temperature t (K). prob is
// normalised in place. No sample in any window stops the run.
PmfResult2 pmf_estimate_2d(const PmfGrid& g, double t, Array<double, 2>& prob);

// The report lines on unit rep; on unit prb one row per grid point (the two
// coordinates, every window's normalised histogram there and the unbiased
// probability); on unit pmf the profile per grid point (minimum 0, infinite where no
// window reached).
void pmf_write_2d(const PmfGrid& g, const PmfResult2& r, const Array<double, 2>& prob, const std::string& nom3,
                  int32_t rep, int32_t prb, int32_t pmf);

}  // namespace quendar
