// Class frames and reference coordinates (Å).
#include "restraints/class_frames.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "base/errors.hpp"
#include "restraints/restraint_geometry.hpp"

namespace quendar {

namespace {

// 1/sqrt(q): single-precision estimate refined by one Newton step.
double inv_norm(double q) {
  // Needs q > 0 and within float range. The Newton step roughly squares the relative error of the
  // estimate; for q = 4 the estimate 0.5 is already exact and comes back unchanged.
  const float qs = static_cast<float>(q);
  const double y0 = static_cast<double>(1.0f / std::sqrt(qs));
  return 0.5 * y0 * (3.0 - q * y0 * y0);
}



}  // namespace

// Takes w from a x b, u from a, and v from the part of b across u. For a = (2,0,0) and b =
// (1,3,0), n = (0,0,6), so w = (0,0,1), u = (1,0,0), b.u = 1 and v = (0,1,0). The centre and the
// two atoms must not lie on one line, or n is zero.
Frame reperec(const StructureArrays& arr, int32_t nloc, const double g[3], const double* x) {
  Frame f{};
  const double* r1 = x + 3 * static_cast<int64_t>(arr.nalpha(nloc, 0)) - 3;
  const double* r2 = x + 3 * static_cast<int64_t>(arr.nalpha(nloc + 1, 0)) - 3;
  double a[3], b[3], n[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = r1[k] - g[k];
    b[k] = r2[k] - g[k];
  }
  cross3(a, b, n);
  const double yn = inv_norm(dot3(n, n));
  for (int k = 0; k < 3; ++k) f.w[k] = n[k] * yn;
  // Moving r1 along axis c changes n by e x b, moving r2 by a x e; removing the part along w
  // leaves the change of the unit vector.
  for (int c = 0; c < 3; ++c) {
    double e[3] = {0, 0, 0};
    e[c] = 1.0;
    double eb[3], ae[3];
    cross3(e, b, eb);
    cross3(a, e, ae);
    const double web = dot3(f.w, eb), wae = dot3(f.w, ae);
    for (int k = 0; k < 3; ++k) {
      f.dw1[c][k] = (eb[k] - f.w[k] * web) * yn;
      f.dw2[c][k] = (ae[k] - f.w[k] * wae) * yn;
    }
  }
  const double ya = inv_norm(dot3(a, a));
  for (int k = 0; k < 3; ++k) f.u[k] = a[k] * ya;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) f.du1[c][k] = ((k == c ? 1.0 : 0.0) - f.u[k] * f.u[c]) * ya;
  const double bu = dot3(b, f.u);
  double bp[3];
  for (int k = 0; k < 3; ++k) bp[k] = b[k] - bu * f.u[k];
  const double yb = inv_norm(dot3(bp, bp));
  for (int k = 0; k < 3; ++k) f.v[k] = bp[k] * yb;
  for (int c = 0; c < 3; ++c) {
    const double vdu = dot3(f.v, f.du1[c]), bdu = dot3(b, f.du1[c]);
    for (int k = 0; k < 3; ++k) {
      // Since v.u = 0, the u term drops out of the projection on v.
      f.dv1[c][k] = (f.v[k] * bu * vdu - bu * f.du1[c][k] - f.u[k] * bdu) * yb;
      f.dv2[c][k] = ((k == c ? 1.0 : 0.0) - f.u[k] * f.u[c] - f.v[k] * f.v[c]) * yb;
    }
  }
  return f;
}

void xcont(const ConstraintOptions& copt, const Topology& top, StructureArrays& arr, bool cflag,
           int32_t& ma, int32_t ndebut, int32_t nfin, const double* x, std::string_view source) {
  for (int32_t i = ndebut; i <= nfin; ++i) {
    const int32_t n = top.nca(i);
    const bool axe = copt.tfix(i).substr(0, 3) == "axe";
    const bool framed = !axe && (copt.tfix(i).substr(0, 3) == "pos" || copt.tfix(i).substr(0, 3) == "dir");
    double g[3] = {0, 0, 0};
    for (int32_t k = 1; k <= n; ++k)
      for (int c = 0; c < 3; ++c) g[c] += x[3 * static_cast<int64_t>(arr.nalpha(k, i)) - 3 + c];
    if (n > 0)
      for (int c = 0; c < 3; ++c) g[c] /= n;
    const int32_t block = ma;  // offsets of atom k at xa(block + 3k ..)
    for (int32_t k = 1; k <= n; ++k)
      for (int c = 0; c < 3; ++c)
        arr.xa(block + 3 * k + c) = x[3 * static_cast<int64_t>(arr.nalpha(k, i)) - 3 + c] - g[c];
    ma += 3 * n;
    if (!framed) continue;
    // Slots are handed out in class order through nalpha(0, 0), which must be set on entry.
    // Without cflag the frame atoms already stored in the slot are reused, so the classes must
    // come in the order in which they were chosen.
    const int32_t nloc = arr.nalpha(0, 0);
    if (cflag) {
      if (nloc > maxacl || nloc + 1 > arr.nalpha.ubound(1))
        fatal("(//,' Error xcont : MAXACL overrridden. Must stop ',//)");
      // A class of one atom has no second frame atom: it keeps the lab frame.
      int32_t second = 0;
      double best = std::numeric_limits<double>::max();
      const double* o1 = &arr.xa(block + 3);
      for (int32_t k = 2; k <= n; ++k) {
        const double* ok = &arr.xa(block + 3 * k);
        // Squared cosine, so acute and obtuse angles count alike. An atom with zero offset gives
        // NaN, fails the comparison and is passed over. With 0.9, 0.1 and 0.4 for k = 2 to 4, k =
        // 3 is chosen.
        const double c2 = dot3(o1, ok) * dot3(o1, ok) / (dot3(o1, o1) * dot3(ok, ok));
        if (c2 < best) {
          best = c2;
          second = k;
        }
      }
      // Two or more atoms need a second frame atom: none is found when the
      // reference atoms coincide (every offset from the centre zero), and the frame
      // would index an atom 0. The run stops, naming the class.
      if (n >= 2 && second == 0)
        fatal("(//,' Error : the reference atoms of restrained class ',i0,a,' coincide:',"
              "' no frame can be built, must stop',//)",
              i, source.empty() ? std::string() : " of " + std::string(source));
      arr.nalpha(nloc, 0) = n >= 1 ? arr.nalpha(1, i) : 0;
      arr.nalpha(nloc + 1, 0) = second > 0 ? arr.nalpha(second, i) : 0;
    }
    // The slot is used up even when no frame can be built, which keeps later classes in step.
    arr.nalpha(0, 0) = nloc + 2;
    if (n < 2 || arr.nalpha(nloc, 0) == 0 || arr.nalpha(nloc + 1, 0) == 0) continue;
    const Frame f = reperec(arr, nloc, g, x);
    for (int32_t k = 1; k <= n; ++k) {
      double* r = &arr.xa(block + 3 * k);
      // Copied first, because r is overwritten while the old offset is still needed.
      const double s[3] = {r[0], r[1], r[2]};
      r[0] = dot3(f.u, s);
      r[1] = dot3(f.v, s);
      r[2] = dot3(f.w, s);
    }
  }
}

}  // namespace quendar
