// Harmonic vibrations of a structure: finite-difference Hessian of the analytic
// gradient, rigid-body projection, mass weighting, diagonalisation, wavenumbers
// (cm^-1, negative for imaginary modes), infrared intensities and the ideal-gas
// thermochemistry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "single/optimise.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// cm^-1 per sqrt(kcal mol^-1 Å^-2 amu^-1): sqrt(4186000) 1e10 s^-1 over 2 pi c, with
// c and 1e-10 in single precision.
double wavenumber_factor();

// Dipole (e Å) of the structure at x, after an evaluation there.
using DipoleFn = std::function<std::array<double, 3>(Array<double, 1>& x)>;

// Rows i of z (ndim x ndim by columns): d(gradient)/d x_i by central differences of
// step 1e-4 Å, then symmetrised. x is displaced and restored; etot keeps the energy
// of the last displaced structure.
void hessian(int32_t ndim, Array<double, 1>& x, const Array<double, 1>& gshape, const EnergyFn& energy,
             std::vector<double>& z, double& etot);

// Sorts d ascending and permutes the columns of z with it; equal values keep
// their order.
void degen(int32_t ndim, std::vector<double>& z, std::vector<double>& d);

// Result of the normal-mode analysis of a Hessian.
struct Modes {
  std::vector<double> z;      // mass-weighted eigenvectors, one mode per column, ascending
  std::vector<double> d;      // wavenumbers, cm^-1
  std::vector<bool> rigid;    // mode spans the projected translations and rotations
  int32_t nrigid = 0;
};

// Projects the rigid-body motions out of the Hessian hz (centres 1..natc, masses
// mass(1..natc)), mass-weights, diagonalises and converts to wavenumbers; the
// rigid modes are those of largest overlap with the mass-weighted rigid-body space.
Modes normal_modes(int32_t natc, int32_t ndim, const double* x, const Array<double, 1>& mass,
                   std::vector<double> hz);

// Infrared intensity of every non-rigid mode: |d mu / d Q|^2 times 4.8 x 81.496,
// Q the normal coordinate (Cartesian displacement M^-1/2 z), by central differences
// of step 1e-4 along it. Rigid modes get 0.
std::vector<double> inten(int32_t ndim, const Array<double, 1>& x, const Array<double, 1>& mass,
                          const Modes& m, const DipoleFn& dipole);

// The frequency table on unit out.
void frequency_report(int32_t out, const std::string& dashed80, const Modes& m, const std::vector<double>& ir);

// Work type vib: the whole analysis of the ndim coordinates x with its listing.
void mathes(Partage& p, int32_t ndim, Array<double, 1>& x, Array<double, 1>& gr, double& etot);

}  // namespace quendar
