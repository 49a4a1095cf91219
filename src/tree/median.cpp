// Approximate medians by binning the coordinates within one standard deviation of
// the mean. Two passes over the particles and at most 1001 bin steps.
#include "tree/median.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quendar {

namespace {

struct Variant {
  bool weighted;  // sum the weights, else count every particle
  bool margin;    // widen the interval by 1e-10 on both sides
  int32_t tie;    // 0 never, 1 always, 2 only for an even count
  float count;    // particle count used by the unweighted variants
};

void approx(const MiniParticle* p, int32_t n, int32_t d, const Variant& v, int32_t& nleft_out,
            double& median) {
  nleft_out = 0;
  median = huge_dp;
  const int k = d - 1;
  double wtot = 0.0, sx = 0.0, xmin = huge_dp, xmax = -huge_dp;
  for (int32_t i = 0; i < n; ++i) {
    const double x = p[i].x[k];
    const double w = v.weighted ? static_cast<double>(p[i].w) : 1.0;
    wtot += w;
    sx += w * x;
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
  }
  if (!v.weighted) wtot = static_cast<double>(v.count);
  const double mu = sx / wtot;
  double sv = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double w = v.weighted ? static_cast<double>(p[i].w) : 1.0;
    const double e = p[i].x[k] - mu;
    sv += w * e * e;
  }
  const double sigma = std::sqrt(sv / wtot);
  const double wtot2 = wtot * 0.5;
  const double eps = v.margin ? static_cast<double>(1.0e-10f) : 0.0;
  const double left = std::max(mu - sigma, xmin) - eps;
  const double right = std::min(mu + sigma, xmax) + eps;
  const double dx = (right - left) / 1001.0;
  const double dxinv = 1.0 / dx;

  std::array<double, median_last_bin + 1> bw{};
  std::array<double, median_last_bin + 1> bc{};
  double lw = 0.0, lc = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double w = v.weighted ? static_cast<double>(p[i].w) : 1.0;
    if (w == 0.0) continue;
    const double x = p[i].x[k];
    if (x < left) {
      lw += w;
      lc += 1.0;
    } else if (x < right) {
      // Rounding can put a value within a few ulps of `right` one bin too far.
      const int32_t b = std::min(static_cast<int32_t>((x - left) * dxinv), median_last_bin);
      bw[b] += w;
      bc[b] += 1.0;
    }
  }

  // Unweighted: the half point is the (n+1)/2-th particle of an odd count, the
  // n/2-th of an even one.
  const int32_t ncount = static_cast<int32_t>(v.count);
  const double half = v.weighted ? wtot2 : static_cast<double>(ncount % 2 == 1 ? (ncount + 1) / 2 : ncount / 2);
  double W = lw + bw[0], C = lc + bc[0];
  double& acc = v.weighted ? W : C;
  int32_t b = 0;
  while (acc < half) {
    ++b;
    if (b > median_last_bin) return;
    W += bw[b];
    C += bc[b];
  }
  const bool tie = v.tie == 1 || (v.tie == 2 && ncount % 2 == 0);
  bool done = false;
  if (tie && acc == half && b < median_last_bin) {
    int32_t j = b + 1;
    for (; j <= median_last_bin; ++j) {
      C += bc[j];
      if (bc[j] != 0.0) break;
    }
    if (j < median_last_bin) {
      median = left + dx * static_cast<double>(b + j + 1) * 0.5;
      done = true;
    }
  }
  if (!done) median = left + dx * static_cast<double>(static_cast<float>(b) + 0.5f);
  nleft_out = static_cast<int32_t>(C);
}

}  // namespace

void wbinapprox(const MiniParticle* p, int32_t n, int32_t d, int32_t& nleft_out, double& median) {
  approx(p, n, d, Variant{true, true, 1, 0.0f}, nleft_out, median);
}

void wbinapprox_mpi(const MiniParticle* p, int32_t n, int32_t d, int32_t& nleft_out, double& median) {
  approx(p, n, d, Variant{true, false, 0, 0.0f}, nleft_out, median);
}

void binapprox(const MiniParticle* p, int32_t n, int32_t d, int32_t& nleft, double& median) {
  approx(p, n, d, Variant{false, false, 2, static_cast<float>(n)}, nleft, median);
}

void binapprox_mpi(const MiniParticle* p, int32_t size, int32_t d, int32_t& nleft, double& median) {
  approx(p, size, d, Variant{false, false, 2, static_cast<float>(size)}, nleft, median);
}

}  // namespace quendar
