// Eigenvalues and eigenvectors of a dense real symmetric matrix: Householder
// reduction to tridiagonal form (tred2), then QL with implicit shifts (tqli).
// Matrices are ndim x ndim, stored by columns with leading dimension ndim.
#pragma once

#include <cstdint>

namespace quendar {

// Reduces a (only its lower triangle is read) to tridiagonal form; a becomes the
// orthogonal transformation, d the diagonal, e the sub-diagonal (e[0] = 0).
void tred2(int32_t ndim, double* d, double* e, double* a);

// Diagonalises the tridiagonal matrix (d, e from tred2); d becomes the eigenvalues
// (unsorted) and column k of z the eigenvector of d[k]. More than 30 iterations for
// one eigenvalue stops the run.
void tqli(int32_t ndim, double* d, double* e, double* z);

}  // namespace quendar
