// Positional restraint energy. For an atom offset s = r - g from its class centre,
// with R s = (u.s, v.s, w.s) in the class frame and X its reference:
//   "pos": E = k e |R s - X|^2,   "dir": E = k e (|X||s| - X.R s)^2,
//   "axe": E = k |s - X|^2 with the component along the axis squeezed, X unrotated.
// The gradient holds the direct term, the frame terms through the two frame atoms
// and the centre term -1/N of their sum on every class atom.
#include "restraints/positional_restraints.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "restraints/class_frames.hpp"
#include "restraints/restraint_geometry.hpp"

namespace quendar {

namespace {


// Squeeze factors of the first two "axe" classes, in single precision.
constexpr double squeeze1 = static_cast<double>(0.09f), squeeze2 = static_cast<double>(0.1f);

// Atom m of the centre's sum: the structure's own order, or the decomposition's.
int32_t atom_of(const StructureState& st, int32_t m) { return st.natvdw.allocated() ? st.natvdw(m) : m; }

// Centre of all atoms (the domain's atoms when decomposed, divided by the count of all
// of them).
void atoms_centre(const StructureState& st, const GlobalVars& dom, const double* x, double c[3]) {
  const int32_t n = st.nato;
  const int32_t nd = dom.dom_nato > 0 ? dom.dom_nato : n;
  c[0] = c[1] = c[2] = 0.0;
  for (int32_t m = 1; m <= nd; ++m)
    for (int k = 0; k < 3; ++k) c[k] += particle(x, atom_of(st, m))[k];
  for (int k = 0; k < 3; ++k) c[k] /= n;
}

// One atom of a "pos" or "dir" class with its offset sv from the class centre, its
// frame components rs and its reference X, at the constant ke: the energy, the sample
// of the statistics, the derivative pf with respect to the frame components and the
// direct gradient at fixed frame.
struct FramedSite {
  double e = 0.0, sample = 0.0, pf[3] = {0, 0, 0}, direct[3] = {0, 0, 0};
};

FramedSite framed_site(bool pos, const Frame& f, const double sv[3], const double rs[3], const double* X, double ke) {
  FramedSite t;
  if (pos) {
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = rs[c] - X[c];
    t.e = ke * dot3(d, d);
    t.sample = std::sqrt(dot3(d, d));
    for (int c = 0; c < 3; ++c) t.pf[c] = 2.0 * ke * d[c];
    for (int c = 0; c < 3; ++c) t.direct[c] = f.u[c] * t.pf[0] + f.v[c] * t.pf[1] + f.w[c] * t.pf[2];
  } else {
    const double nx = std::sqrt(dot3(X, X)), ns = std::sqrt(dot3(sv, sv));
    const double dd = nx * ns - dot3(X, rs);
    t.e = ke * dd * dd;
    t.sample = dd;
    const double P = 2.0 * ke * dd;
    for (int c = 0; c < 3; ++c) {
      const double rtx = f.u[c] * X[0] + f.v[c] * X[1] + f.w[c] * X[2];
      t.direct[c] = P * (nx * sv[c] / ns - rtx);
      t.pf[c] = -P * X[c];
    }
  }
  return t;
}

// The centre of the n atoms of class i.
void class_centre(const StructureArrays& arr, int32_t i, int32_t n, const double* x, double g[3]) {
  g[0] = g[1] = g[2] = 0.0;
  for (int32_t k = 1; k <= n; ++k)
    for (int c = 0; c < 3; ++c) g[c] += particle(x, arr.nalpha(k, i))[c];
  for (int c = 0; c < 3; ++c) g[c] /= n;
}

}  // namespace

double class_one_energy(const ConstraintOptions& copt, const StructureArrays& arr, const Topology& top, double k,
                        const double* xa1, const double* x) {
  const std::string kind = copt.tfix(1).substr(0, 3);
  const int32_t n = top.nca(1);
  if (n <= 2 || (kind != "pos" && kind != "dir")) return 0.0;
  double g[3];
  class_centre(arr, 1, n, x, g);
  const Frame f = reperec(arr, 1, g, x);
  double e = 0.0;
  for (int32_t m = 1; m <= n; ++m) {
    const int32_t a = arr.nalpha(m, 1);
    double sv[3];
    for (int c = 0; c < 3; ++c) sv[c] = particle(x, a)[c] - g[c];
    const double rs[3] = {dot3(f.u, sv), dot3(f.v, sv), dot3(f.w, sv)};
    e += framed_site(kind == "pos", f, sv, rs, &xa1[3 * m - 3], k * arr.ecor(a)).e;
  }
  return e;
}

void enefix_setup(ConstraintOptions& copt, RestraintRun& rr, const Topology& top, const DynamicsOptions& dyopt,
                  const CheckedSettings& chk) {
  // One statistics column per restrained atom, classes one after the other.
  const int32_t ncl = copt.mnatoh(4);
  int32_t m = 0;
  for (int32_t i = 1; i <= ncl; ++i) m += top.nca(i);
  rr.efix_detail.allocate(Range(1, 3), Range(1, std::max(m, 1)));
  if (copt.cancla) copt.ckfix(1) = copt.ckfix_init;
  const int64_t steps = static_cast<int64_t>(dyopt.ntherm) * dyopt.nstept;
  rr.dtfix = steps != 0 ? static_cast<double>(chk.npasdyn) / static_cast<double>(steps) : 0.0;
  rr.dtfixi = 0.0;
  for (int32_t i = 1; i <= 10; ++i) rr.ckfix_loc(i) = copt.ckfix(i);
}

void enefix(ConstraintOptions& copt, RestraintRun& rr, bool dynamics_step, const StructureArrays& arr,
            const Topology& top, const EnergyOptions& eopt, const SolventAnalysisOptions& sopt, const double* x,
            double& ed, double* gr, double& vir) {
  const int32_t ncl = copt.mnatoh(4);
  if (dynamics_step) rr.dtfixi += 1.0 / eopt.mordre;
  const double s = rr.dtfix * rr.dtfixi;
  const std::string kind = copt.tfix(1).substr(0, 3);
  double axis[3] = {0, 0, 0};
  const std::string ax = sopt.axial_dens.substr(0, 1);
  if (ax == "X") axis[0] = 1.0;
  if (ax == "Y") axis[1] = 1.0;
  if (ax == "Z") axis[2] = 1.0;
  double squeeze = 0.0;

  int32_t nloc = 1, ma = 0, column = 0;
  double w_sum = 0.0;
  for (int32_t i = 1; i <= ncl; ++i) {
    const int32_t n = top.nca(i);
    const std::string ki = copt.tfix(i).substr(0, 3);
    const bool framed = ki == "pos" || ki == "dir";
    const int32_t block = ma, slot = nloc, first_column = column;
    ma += 3 * n;
    column += n;
    if (framed) nloc += 2;
    if (n <= 2 || (!framed && ki != "axe")) continue;
    double g[3];
    class_centre(arr, i, n, x, g);
    const double cn = -1.0 / n;

    if (ki == "axe") {
      double att = std::pow(1.0 - s, copt.dfixli);
      if (std::isnan(att)) att = 1.0;
      double k = std::min(att, 1.0) * copt.ckfix(i);
      if (i == 1) squeeze = squeeze1;
      if (i == 2) {
        squeeze = squeeze2;
        k *= 0.5;
      }
      double gsum[3] = {0, 0, 0}, e = 0.0;
      for (int32_t m = 1; m <= n; ++m) {
        const int32_t a = arr.nalpha(m, i);
        const double* X = &arr.xa(block + 3 * m - 2);
        double d[3];
        for (int c = 0; c < 3; ++c) {
          const double sc = particle(x, a)[c] - g[c];
          d[c] = axis[c] * (sc - squeeze * X[c]) + (1.0 - axis[c]) * (sc - X[c]);
          particle(gr, a)[c] += 2.0 * k * d[c];
          gsum[c] += 2.0 * k * d[c];
        }
        e += k * dot3(d, d);
      }
      for (int32_t m = 1; m <= n; ++m)
        for (int c = 0; c < 3; ++c) particle(gr, arr.nalpha(m, i))[c] -= gsum[c] / n;
      ed += e;
      continue;
    }

    // "pos" and "dir": force constant lowered along the thermalisation. The
    // restrained classes' first constant ramps from ckfix_init to ckfix0 while a
    // thermalisation runs; once it is over (or without one) the constant is the one
    // the run has set: beyond the thermalisation the ramp would go on past its end.
    double k = std::pow(1.0 - s, copt.dfixli) * rr.ckfix_loc(i);
    if (!(k > 0.0)) k = 0.0;
    if (copt.cancla && i == 1) {
      const double c0 = copt.ckfix0 >= 1.0 ? copt.ckfix0 : 1.0;
      if (rr.dtfix > 0.0 && s < 1.0) copt.ckfix(1) = (1.0 - s) * copt.ckfix_init + s * c0;
      k = copt.ckfix(1);
    } else {
      copt.ckfix(i) = k;
    }
    const Frame f = reperec(arr, slot, g, x);
    const int32_t a1 = arr.nalpha(slot, 0), a2 = arr.nalpha(slot + 1, 0);
    double G[3] = {0, 0, 0}, F1[3] = {0, 0, 0}, F2[3] = {0, 0, 0}, e = 0.0;
    for (int32_t m = 1; m <= n; ++m) {
      const int32_t a = arr.nalpha(m, i);
      const double* X = &arr.xa(block + 3 * m - 2);
      double sv[3];
      for (int c = 0; c < 3; ++c) sv[c] = particle(x, a)[c] - g[c];
      const double rs[3] = {dot3(f.u, sv), dot3(f.v, sv), dot3(f.w, sv)};
      const FramedSite site = framed_site(ki == "pos", f, sv, rs, X, k * arr.ecor(a));
      const double* pf = site.pf;
      const double* direct = site.direct;
      const double sample = site.sample;
      e += site.e;
      double* col = &rr.efix_detail(1, first_column + m);
      col[0] += 1.0;
      col[1] += sample * sample;
      col[2] += sample * sample * sample * sample;
      for (int c = 0; c < 3; ++c) {
        particle(gr, a)[c] += direct[c];
        G[c] += direct[c];
        F1[c] += pf[0] * dot3(f.du1[c], sv) + pf[1] * dot3(f.dv1[c], sv) + pf[2] * dot3(f.dw1[c], sv);
        F2[c] += pf[1] * dot3(f.dv2[c], sv) + pf[2] * dot3(f.dw2[c], sv);
      }
    }
    ed += e;
    for (int c = 0; c < 3; ++c) {
      particle(gr, a1)[c] += F1[c];
      particle(gr, a2)[c] += F2[c];
    }
    double C[3];
    for (int c = 0; c < 3; ++c) C[c] = cn * (G[c] + F1[c] + F2[c]);
    const double* r1 = particle(x, a1);
    const double* r2 = particle(x, a2);
    for (int32_t m = 1; m <= n; ++m) {
      const int32_t a = arr.nalpha(m, i);
      const double* rm = particle(x, a);
      for (int c = 0; c < 3; ++c) {
        particle(gr, a)[c] += C[c];
        w_sum += (r1[c] - rm[c]) * (cn * F1[c] + 2.0 * cn * G[c]) + (r2[c] - rm[c]) * (cn * F2[c]);
      }
    }
  }
  vir -= w_sum;
}

void axe_fix_setup(ConstraintOptions& copt, RestraintRun& rr, const StructureState& st, const GlobalVars& dom,
                   const double* x) {
  const int32_t n = st.nato;
  if (n < 1) return;
  // Reference atom: the heavy atom nearest the middle plane across the longest
  // box edge; the restraint keeps its offset from the centre of all atoms.
  const int axis = (st.dlx > st.dly && st.dlx > st.dlz) ? 0 : (st.dly > st.dlz ? 1 : 2);
  double best = std::numeric_limits<double>::max();
  rr.nat_vec = 0;
  for (int32_t a = 1; a <= n; ++a) {
    if (st.matom(a) == 1) continue;
    const double v = std::fabs(particle(x, a)[axis]);
    if (v < best) {
      best = v;
      rr.nat_vec = a;
    }
  }
  rr.dnato = -1.0 / n;
  double c0[3];
  atoms_centre(st, dom, x, c0);
  if (rr.nat_vec > 0) {
    const double* ra = particle(x, rr.nat_vec);
    rr.x_init = c0[0] - ra[0];
    rr.y_init = c0[1] - ra[1];
    rr.z_init = c0[2] - ra[2];
  }
  copt.caxe_fix = true;
}

void axe_fix(const RestraintRun& rr, const StructureState& st, const GlobalVars& dom, const double* x, double& efix,
             double* gr, double& vir) {
  const int32_t n = st.nato;
  if (n < 1) return;
  const int32_t nd = dom.dom_nato > 0 ? dom.dom_nato : n;
  // Without a heavy atom there is nothing to hold.
  if (rr.nat_vec < 1) return;
  double c[3];
  atoms_centre(st, dom, x, c);
  const double* ra = particle(x, rr.nat_vec);
  const double d[3] = {ra[0] - c[0] + rr.x_init, ra[1] - c[1] + rr.y_init, ra[2] - c[2] + rr.z_init};
  efix += 5.0 * dot3(d, d);
  for (int k = 0; k < 3; ++k) particle(gr, rr.nat_vec)[k] += 10.0 * d[k];
  double w = 0.0;
  for (int32_t m = 1; m <= nd; ++m) {
    const int32_t a = atom_of(st, m);
    for (int k = 0; k < 3; ++k) {
      const double gk = 10.0 * d[k] * rr.dnato;
      particle(gr, a)[k] += gk;
      w += (particle(x, a)[k] - ra[k]) * gk;
    }
  }
  vir += w;
}

}  // namespace quendar
