// Rigid-body projection: six infinitesimal displacements (three translations, three
// rotations about the geometric centre), Gram–Schmidt, then z <- (1 - B B^T) z (1 - B B^T).
#include "single/rigid.hpp"

#include <cmath>

namespace quendar {

namespace {

// Share of its own norm below which an orthogonalised vector is taken as dependent
// (rounding noise of a collinear structure is about 1e-16 of it).
constexpr double dependence_tol = 1.0e-6;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

}  // namespace

std::vector<std::vector<double>> rigid_basis(int32_t first, int32_t last, int32_t ncor, const double* x) {
  std::vector<std::vector<double>> basis;
  if (last < first) return basis;
  // The centre of the rotations: any point gives the same span with the translations.
  double g[3] = {0.0, 0.0, 0.0};
  for (int32_t i = first; i <= last; ++i)
    for (int c = 0; c < 3; ++c) g[c] += x[3 * i - 3 + c];
  for (double& v : g) v /= static_cast<double>(last - first + 1);

  std::vector<std::vector<double>> b(6, std::vector<double>(static_cast<size_t>(ncor), 0.0));
  for (int32_t i = first; i <= last; ++i) {
    const size_t o = 3 * static_cast<size_t>(i) - 3;
    const double dx = x[o] - g[0], dy = x[o + 1] - g[1], dz = x[o + 2] - g[2];
    b[0][o] = 1.0;
    b[1][o + 1] = 1.0;
    b[2][o + 2] = 1.0;
    b[3][o + 1] = -dz;
    b[3][o + 2] = dy;
    b[4][o] = dz;
    b[4][o + 2] = -dx;
    b[5][o] = -dy;
    b[5][o + 1] = dx;
  }
  for (auto& v : b) {
    const double before = std::sqrt(dot(v, v));
    if (before == 0.0) continue;
    for (const auto& u : basis) {
      const double s = dot(u, v);
      for (size_t k = 0; k < v.size(); ++k) v[k] -= s * u[k];
    }
    const double after = std::sqrt(dot(v, v));
    if (after <= dependence_tol * before) continue;
    for (double& c : v) c /= after;
    basis.push_back(std::move(v));
  }
  return basis;
}

void project_out(const std::vector<std::vector<double>>& basis, int32_t ncor, int32_t ndim, double* z) {
  const size_t n = static_cast<size_t>(ncor), ld = static_cast<size_t>(ndim);
  const size_t nb = basis.size();
  if (nb == 0 || n == 0) return;
  std::vector<double> c(n * nb);
  // z <- z (1 - B B^T): row a loses sum_k (z_a . b_k) b_k.
  for (size_t a = 0; a < n; ++a) {
    for (size_t k = 0; k < nb; ++k) {
      double s = 0.0;
      for (size_t m = 0; m < n; ++m) s += z[a + m * ld] * basis[k][m];
      c[a + k * n] = s;
    }
  }
  for (size_t col = 0; col < n; ++col)
    for (size_t a = 0; a < n; ++a) {
      double s = 0.0;
      for (size_t k = 0; k < nb; ++k) s += c[a + k * n] * basis[k][col];
      z[a + col * ld] -= s;
    }
  // z <- (1 - B B^T) z: column col loses sum_k (b_k . z_col) b_k.
  std::vector<double> w(nb);
  for (size_t col = 0; col < n; ++col) {
    double* zc = z + col * ld;
    for (size_t k = 0; k < nb; ++k) {
      double s = 0.0;
      for (size_t m = 0; m < n; ++m) s += basis[k][m] * zc[m];
      w[k] = s;
    }
    for (size_t a = 0; a < n; ++a) {
      double s = 0.0;
      for (size_t k = 0; k < nb; ++k) s += basis[k][a] * w[k];
      zc[a] -= s;
    }
  }
}

int32_t vmoui(int32_t natc, int32_t ndim, const double* x, double* z) {
  const auto basis = rigid_basis(1, natc, ndim, x);
  project_out(basis, ndim, ndim, z);
  return static_cast<int32_t>(basis.size());
}

int32_t vmouiw(int32_t ndebut, int32_t nfin, int32_t ndim, const double* x, double* z) {
  const int32_t ncor = 3 * nfin;
  const auto basis = rigid_basis(ndebut, nfin, ncor, x);
  project_out(basis, ncor, ndim, z);
  return static_cast<int32_t>(basis.size());
}

}  // namespace quendar
