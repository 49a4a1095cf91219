// Removal of overall translation and rotation from a matrix over Cartesian
// coordinates (Hessian, covariance): z becomes P z P, P the projector onto the
// complement of the rigid-body displacements of the structure (unweighted).
#pragma once

#include <cstdint>
#include <vector>

namespace quendar {

// Orthonormal rigid-body vectors (Tx, Ty, Tz, Rx, Ry, Rz, orthonormalised in this
// order) of the centres first..last of x (centre i at x[3i-3..3i-1]), each of ncor
// components. A vector whose norm after orthogonalisation falls below a small share
// of its norm before is dropped: a linear molecule keeps five, a single centre three.
std::vector<std::vector<double>> rigid_basis(int32_t first, int32_t last, int32_t ncor, const double* x);

// z (ndim x ndim by columns) becomes P z P on its leading ncor x ncor block.
void project_out(const std::vector<std::vector<double>>& basis, int32_t ncor, int32_t ndim, double* z);

// The projection over the centres 1..natc; returns the number of rigid-body vectors.
int32_t vmoui(int32_t natc, int32_t ndim, const double* x, double* z);

// The same over the atoms ndebut..nfin, acting on the leading 3*nfin block of z.
int32_t vmouiw(int32_t ndebut, int32_t nfin, int32_t ndim, const double* x, double* z);

}  // namespace quendar
