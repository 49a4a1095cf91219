// The optimal superposition of two point sets by the quaternion eigenvalue form: an
// independent reference for the fits of the geometry and analysis tests.
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace quendar::test {

// Smallest weighted sum of squared deviations over all rotations and translations,
// from the largest eigenvalue of the symmetric 4x4 quaternion matrix of the centred
// cross-covariance (Jacobi rotations), and the optimal rotation itself.
struct Superposition {
  // Weighted sum of squares at the optimum, neither divided by the total weight nor square-rooted.
  double sum;
  // Turns the centred pts onto the centred ref: ref is fitted by cref + rot·(pts - cpts).
  std::array<std::array<double, 3>, 3> rot;
  std::array<double, 3> cref, cpts;
};

// The length of w sets the number of points, so ref and pts need at least as many entries, and the
// weights a nonzero sum.
inline Superposition optimal(const std::vector<double>& w, const std::vector<std::array<double, 3>>& ref, const std::vector<std::array<double, 3>>& pts) {
  Superposition s{};
  double wt = 0.0;
  for (size_t i = 0; i < w.size(); ++i) {
    wt += w[i];
    for (int k = 0; k < 3; ++k) s.cref[size_t(k)] += w[i] * ref[i][size_t(k)], s.cpts[size_t(k)] += w[i] * pts[i][size_t(k)];
  }
  for (int k = 0; k < 3; ++k) s.cref[size_t(k)] /= wt, s.cpts[size_t(k)] /= wt;
  // e0 gathers the weighted squared lengths of both centred sets, the part of the deviation that
  // no rotation changes.
  double S[3][3] = {}, e0 = 0.0;
  for (size_t i = 0; i < w.size(); ++i) {
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) a[k] = pts[i][size_t(k)] - s.cpts[size_t(k)], b[k] = ref[i][size_t(k)] - s.cref[size_t(k)];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) S[r][c] += w[i] * a[r] * b[c];
    for (int k = 0; k < 3; ++k) e0 += w[i] * (a[k] * a[k] + b[k] * b[k]);
  }
  // Only the upper triangle is written here; the loop below mirrors it, since the rotations read
  // and update both halves.
  double N[4][4] = {{S[0][0] + S[1][1] + S[2][2], S[1][2] - S[2][1], S[2][0] - S[0][2], S[0][1] - S[1][0]},
                    {0, S[0][0] - S[1][1] - S[2][2], S[0][1] + S[1][0], S[2][0] + S[0][2]},
                    {0, 0, -S[0][0] + S[1][1] - S[2][2], S[1][2] + S[2][1]},
                    {0, 0, 0, -S[0][0] - S[1][1] + S[2][2]}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < r; ++c) N[r][c] = N[c][r];
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) off += N[p][q] * N[p][q];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) {
        // With a zero element and N[q][q] < N[p][p], atan2 would give pi and the quarter turn
        // would merely swap p and q.
        if (N[p][q] == 0.0) continue;
        // This angle makes the new N[p][q] vanish: equal diagonals with a positive element give
        // pi/4.
        const double th = 0.5 * std::atan2(2.0 * N[p][q], N[q][q] - N[p][p]);
        const double c = std::cos(th), sn = std::sin(th);
        for (int k = 0; k < 4; ++k) {
          const double kp = N[k][p], kq = N[k][q];
          N[k][p] = c * kp - sn * kq, N[k][q] = sn * kp + c * kq;
        }
        for (int k = 0; k < 4; ++k) {
          const double pk = N[p][k], qk = N[q][k];
          N[p][k] = c * pk - sn * qk, N[q][k] = sn * pk + c * qk;
        }
        // V gathers the product of the rotations, so its column k ends as the eigenvector of
        // N[k][k].
        for (int k = 0; k < 4; ++k) {
          const double kp = V[k][p], kq = V[k][q];
          V[k][p] = c * kp - sn * kq, V[k][q] = sn * kp + c * kq;
        }
      }
  }
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (N[k][k] > N[best][best]) best = k;
  // For identical sets N[0][0] is e0/2 and the sum is 0; round-off may leave it slightly off zero.
  s.sum = e0 - 2.0 * N[best][best];
  // The eigenvector's sign is arbitrary but harmless, as rot holds only products of two
  // components.
  const double q0 = V[0][best], q1 = V[1][best], q2 = V[2][best], q3 = V[3][best];
  s.rot = {{{q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)},
            {2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)},
            {2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3}}};
  return s;
}

}  // namespace quendar::test
