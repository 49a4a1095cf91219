// The eigen-solver against LAPACK's symmetric solver on random symmetric matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "base/eigen.hpp"

#ifdef QUENDAR_HAVE_LAPACK
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

TEST(EigenLapack, RandomSymmetricMatricesAgree) {
  std::mt19937 gen(2024);
  for (const int n : {2, 5, 20, 60}) {
    for (const double scale : {1.0, 1.0e3}) {
      std::uniform_real_distribution<double> u(-scale, scale);
      std::vector<double> m(static_cast<size_t>(n * n));
      for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) m[static_cast<size_t>(i + j * n)] = m[static_cast<size_t>(j + i * n)] = u(gen);
      // Ours: unsorted eigenvalues, eigenvectors in the columns.
      std::vector<double> a = m, d(static_cast<size_t>(n)), e(static_cast<size_t>(n));
      quendar::tred2(n, d.data(), e.data(), a.data());
      quendar::tqli(n, d.data(), e.data(), a.data());
      std::vector<int> order(static_cast<size_t>(n));
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](int x, int y) { return d[static_cast<size_t>(x)] < d[static_cast<size_t>(y)]; });
      // LAPACK: ascending eigenvalues.
      std::vector<double> b = m, w(static_cast<size_t>(n));
      int lwork = -1, info = 0;
      double query = 0.0;
      dsyev_("V", "L", &n, b.data(), &n, w.data(), &query, &lwork, &info);
      lwork = static_cast<int>(query);
      std::vector<double> work(static_cast<size_t>(lwork));
      dsyev_("V", "L", &n, b.data(), &n, w.data(), work.data(), &lwork, &info);
      ASSERT_EQ(info, 0);
      // Backward-stable solvers: eigenvalues within a few n eps |A| of each other;
      // eigenvectors (up to sign) within n eps |A| / gap, the gaps of these random
      // matrices being at least 1e-3 |A|.
      const double norm = scale * n;
      const double eps = 2.220446049250313e-16;
      for (int k = 0; k < n; ++k) {
        const int o = order[static_cast<size_t>(k)];
        EXPECT_NEAR(d[static_cast<size_t>(o)], w[static_cast<size_t>(k)], 50.0 * n * eps * norm) << n << " " << k;
        double gap = std::numeric_limits<double>::max();
        if (k > 0) gap = std::min(gap, w[static_cast<size_t>(k)] - w[static_cast<size_t>(k - 1)]);
        if (k + 1 < n) gap = std::min(gap, w[static_cast<size_t>(k + 1)] - w[static_cast<size_t>(k)]);
        double dot = 0.0;
        for (int i = 0; i < n; ++i) dot += a[static_cast<size_t>(i + o * n)] * b[static_cast<size_t>(i + k * n)];
        EXPECT_NEAR(std::fabs(dot), 1.0, 50.0 * n * eps * norm / gap) << n << " " << k;
      }
    }
  }
}

}  // namespace
#endif
