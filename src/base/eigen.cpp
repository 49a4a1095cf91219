/*
 * Finds the eigenvalues and eigenvectors of a symmetric matrix in two calls that pass their
 * results on through the caller's arrays. tred2 overwrites the matrix with the accumulated
 * reflections; tqli then rotates the columns of that same matrix while it turns d into eigenvalues
 * and destroys e. Both count from 1 through shifted pointers and return at once when ndim is zero
 * or negative.
 */
#include "base/eigen.hpp"

#include <cmath>

#include "base/errors.hpp"

namespace quendar {

namespace {

// Fortran sign(a, b): |a| with the sign bit of b.
double sign_of(double a, double b) { return std::copysign(std::fabs(a), b); }

}  // namespace

void tred2(int32_t ndim, double* d, double* e, double* a) {
  const int32_t n = ndim;
  if (n <= 0) return;
  auto A = [&](int32_t i, int32_t j) -> double& { return a[(i - 1) + static_cast<int64_t>(j - 1) * n]; };
  double* D = d - 1;
  double* E = e - 1;
  for (int32_t i = n; i >= 2; --i) {
    const int32_t l = i - 1;
    double h = 0.0;
    if (l > 1) {
      double fscale = 0.0;
      for (int32_t k = 1; k <= l; ++k) fscale += std::fabs(A(i, k));
      // Nothing to eliminate in this row: h stays 0, which later tells the accumulation loop that
      // row i has no reflection.
      if (fscale == 0.0) {
        E[i] = A(i, l);
      } else {
        for (int32_t k = 1; k <= l; ++k) {
          A(i, k) /= fscale;
          h += A(i, k) * A(i, k);
        }
        double f = A(i, l);
        // g takes the sign opposite to f, so that f - g adds magnitudes and loses no digits. For a
        // row (3, 4), fscale is 7, g is -5/7 and E[i] becomes -5.
        double g = -sign_of(std::sqrt(h), f);
        E[i] = fscale * g;
        h -= f * g;
        A(i, l) = f - g;
        f = 0.0;
        for (int32_t j = 1; j <= l; ++j) {
          A(j, i) = A(i, j) / h;
          g = 0.0;
          for (int32_t k = 1; k <= j; ++k) g += A(j, k) * A(i, k);
          for (int32_t k = j + 1; k <= l; ++k) g += A(k, j) * A(i, k);
          E[j] = g / h;
          f += E[j] * A(i, j);
        }
        const double hh = f / (h + h);
        for (int32_t j = 1; j <= l; ++j) {
          f = A(i, j);
          g = E[j] - hh * f;
          E[j] = g;
          for (int32_t k = 1; k <= j; ++k) A(j, k) = A(j, k) - f * E[k] - g * A(i, k);
        }
      }
    } else {
      E[i] = A(i, l);
    }
    D[i] = h;
  }
  D[1] = 0.0;
  E[1] = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t l = i - 1;
    // D[i] still holds h from the reduction; the diagonal replaces it only after the reflection
    // has been applied to the leading block.
    if (D[i] != 0.0) {
      for (int32_t j = 1; j <= l; ++j) {
        double g = 0.0;
        for (int32_t k = 1; k <= l; ++k) g += A(i, k) * A(k, j);
        for (int32_t k = 1; k <= l; ++k) A(k, j) -= g * A(k, i);
      }
    }
    D[i] = A(i, i);
    A(i, i) = 1.0;
    for (int32_t j = 1; j <= l; ++j) {
      A(i, j) = 0.0;
      A(j, i) = 0.0;
    }
  }
}

void tqli(int32_t ndim, double* d, double* e, double* z) {
  const int32_t n = ndim;
  if (n <= 0) return;
  double* D = d - 1;
  double* E = e - 1;
  auto Z = [&](int32_t i, int32_t j) -> double& { return z[(i - 1) + static_cast<int64_t>(j - 1) * n]; };
  for (int32_t i = 2; i <= n; ++i) E[i - 1] = E[i];
  E[n] = 0.0;
  for (int32_t l = 1; l <= n; ++l) {
    int32_t iter = 0;
    for (;;) {
      int32_t m = n;
      for (int32_t mm = l; mm <= n - 1; ++mm) {
        const double dd = std::fabs(D[mm]) + std::fabs(D[mm + 1]);
        // E[mm] is negligible once adding it no longer changes dd in double precision; the matrix
        // splits there.
        if (std::fabs(E[mm]) + dd == dd) {
          m = mm;
          break;
        }
      }
      if (m == l) break;
      if (iter == 30) fatal("(/,'too many iterations in tqli',/)");
      ++iter;
      // With finite values E[l] is not zero here, since the scan would then have stopped at l.
      double g = (D[l + 1] - D[l]) / (2.0 * E[l]);
      double r = std::sqrt(g * g + 1.0);
      g = D[m] - D[l] + E[l] / (g + sign_of(r, g));
      double s = 1.0, c = 1.0, p = 0.0;
      bool restart = false;
      for (int32_t i = m - 1; i >= l; --i) {
        double f = s * E[i];
        const double b = c * E[i];
        r = std::sqrt(f * f + g * g);
        E[i + 1] = r;
        // The rotation vanished: taking p back and clearing E[m] splits the matrix, and the search
        // for m starts again.
        if (r == 0.0) {
          D[i + 1] -= p;
          E[m] = 0.0;
          restart = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = D[i + 1] - p;
        r = (D[i] - g) * s + 2.0 * c * b;
        p = s * r;
        D[i + 1] = g + p;
        g = c * r - b;
        for (int32_t k = 1; k <= n; ++k) {
          f = Z(k, i + 1);
          Z(k, i + 1) = s * Z(k, i) + c * f;
          Z(k, i) = c * Z(k, i) - s * f;
        }
      }
      if (restart) continue;
      D[l] -= p;
      E[l] = g;
      E[m] = 0.0;
    }
  }
}

}  // namespace quendar
