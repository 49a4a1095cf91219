// Environment potential of an aggregate: the total potential and field at each of
// its atoms minus the point-charge and point-dipole terms of the aggregate itself,
// q/r + p·r/r³ and (q/r³ + 3 p·r/r⁵) r - p/r³, r from the source to the field point.
#include "analysis/environment_potential.hpp"

#include <cmath>
#include <algorithm>
#include <string>

#include "io/format.hpp"
#include "output/structure_writers.hpp"

namespace quendar {

namespace {

struct Source {
  double phi = 0.0;
  double e[3] = {0.0, 0.0, 0.0};
  // Adds the source at s with charge q and dipole p, seen from y; a source at the
  // field point itself has no defined term and adds nothing.
  void add(const double* y, const double* s, double q, const double* p) {
    const double r[3] = {y[0] - s[0], y[1] - s[1], y[2] - s[2]};
    const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    if (r2 == 0.0) return;
    const double ir = 1.0 / std::sqrt(r2), ir2 = ir * ir, ir3 = ir * ir2;
    const double pr = p[0] * r[0] + p[1] * r[1] + p[2] * r[2];
    phi += (q + pr * ir2) * ir;
    const double c = q * ir3 + 3.0 * pr * ir3 * ir2;
    for (int k = 0; k < 3; ++k) e[k] += c * r[k] - p[k] * ir3;
  }
};

void line(int32_t numpot, const TrajectoryOptions& topt, const StructureState& st, int32_t i, double phi,
          const double* e) {
  const std::string sym = cvtype(st.matom(i));
  if (topt.caele)
    io::put(numpot, "(1x,a2,4(1x,f11.7))", sym, phi * topt.conversion_pot, e[0], e[1], e[2]);
  else
    io::put(numpot, "(1x,a2,1x,f11.7)", sym, phi * topt.conversion_pot);
}

}  // namespace

std::vector<EnvironmentValue> environment_values(const StructureState& st, const ImageTable& img,
                                                 const Array<double, 1>& xd, const Array<double, 1>& pm,
                                                 const Array<double, 1>& vpot, const Array<double, 1>& eelec,
                                                 std::span<const int32_t> msolut, std::span<const int32_t> msolv,
                                                 int32_t nsolv, bool periodic) {
  const double* x = xd.base();
  const double* q = st.qq.base();
  // The dipole of atom a; an atom beyond the dipole array has none.
  static constexpr double no_dipole[3] = {0.0, 0.0, 0.0};
  auto dip = [&](int32_t a) {
    return pm.allocated() && 3 * int64_t{a} - 2 >= pm.lbound() && 3 * int64_t{a} <= pm.ubound()
               ? pm.base() + 3 * a - 2
               : no_dipole;
  };
  // Solvent entry m: its atom and the position of that image.
  auto atom = [&](int32_t m) { return periodic ? msolv[2 * static_cast<size_t>(m)] : msolv[static_cast<size_t>(m)]; };
  auto image = [&](int32_t m) { return periodic ? msolv[2 * static_cast<size_t>(m) + 1] : 0; };
  auto place = [&](int32_t m, double* y) {
    const int32_t j = atom(m), o = image(m);
    for (int c = 0; c < 3; ++c) y[c] = x[3 * j - 2 + c] + (periodic ? img.dsymp(o + c) : 0.0);
  };
  auto value = [&](int32_t i, const Source& s) {
    EnvironmentValue v;
    v.atom = i;
    v.phi = vpot(i) - s.phi;
    for (int c = 0; c < 3; ++c) v.e[c] = eelec(3 * i - 2 + c) - s.e[c];
    return v;
  };
  std::vector<EnvironmentValue> out;
  out.reserve(msolut.size() + static_cast<size_t>(std::max(nsolv, 0)));
  for (const int32_t i : msolut) {
    Source s;
    const double* y = x + 3 * i - 2;
    for (int32_t m = 0; m < nsolv; ++m) {
      double z[3];
      place(m, z);
      s.add(y, z, q[atom(m)], dip(atom(m)));
    }
    for (const int32_t k : msolut)
      if (k != i) s.add(y, x + 3 * k - 2, q[k], dip(k));
    out.push_back(value(i, s));
  }
  for (int32_t m = 0; m < nsolv; ++m) {
    Source s;
    double y[3];
    place(m, y);
    for (int32_t l = 0; l < nsolv; ++l) {
      // Another source: another atom, or in a periodic system the same atom seen
      // through another image.
      const bool other = periodic ? (atom(l) != atom(m) || image(l) != image(m)) : atom(l) != atom(m);
      if (!other) continue;
      double z[3];
      place(l, z);
      s.add(y, z, q[atom(l)], dip(atom(l)));
    }
    for (const int32_t k : msolut) s.add(y, x + 3 * k - 2, q[k], dip(k));
    out.push_back(value(atom(m), s));
  }
  return out;
}

void environment_potential(int32_t numpot, const TrajectoryOptions& topt, const StructureState& st,
                           const ImageTable& img, const Array<double, 1>& xd, const Array<double, 1>& pm,
                           const Array<double, 1>& vpot, const Array<double, 1>& eelec,
                           std::span<const int32_t> msolut, std::span<const int32_t> msolv, int32_t nsolv,
                           bool periodic) {
  const std::vector<EnvironmentValue> v =
      environment_values(st, img, xd, pm, vpot, eelec, msolut, msolv, nsolv, periodic);
  io::put(numpot, "(' frame ')");
  for (const EnvironmentValue& e : v) line(numpot, topt, st, e.atom, e.phi, e.e);
}

void site_potential_frame(int32_t numpot, const TrajectoryOptions& topt, const StructureState& st,
                          const Array<double, 1>& vpot, const Array<double, 1>& eelec) {
  io::put(numpot, "(' frame ')");
  for (int32_t i = 1; i <= st.natc; ++i) {
    const double e[3] = {eelec(3 * i - 2), eelec(3 * i - 1), eelec(3 * i)};
    line(numpot, topt, st, i, vpot(i), e);
  }
}

}  // namespace quendar
