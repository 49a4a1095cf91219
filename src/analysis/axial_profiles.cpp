// Axial and radial solvent profiles about the solute's mass centre.
//
// A site at axial coordinate a (periodic box, taken at its minimum image along the
// axis, both sides folded: |a|) or at distance d (isolated system) goes to bins k and
// k+1, k = trunc(|a| drprec), each with half its weight; the pseudo-particles go whole
// to the nearest bin. Slab densities are per Å^2 of the box face (f = 0.5/area holds
// the halving), dipoles are projected on the outward direction, so that a dipole
// pointing away from the centre counts positive on both sides.
#include "analysis/axial_profiles.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "io/format.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

using Vec = std::array<double, 3>;

constexpr int32_t water_kind = 10;  // naxial_type of the water analysis

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Particle numbers start at 1 and components are packed by three: particle 2 is read from elements
// 4, 5 and 6.
Vec pos(const Array<double>& x, int32_t i) { return {x(3 * i - 2), x(3 * i - 1), x(3 * i)}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Mass centre of the atoms 1..nato of x.
Vec atom_centre(const StructureState& st, const Array<double>& x) {
  Vec g{0.0, 0.0, 0.0};
  double m = 0.0;
  for (int32_t i = 1; i <= st.nato; ++i) {
    m += st.cmatom(i);
    for (int k = 0; k < 3; ++k) g[size_t(k)] += st.cmatom(i) * x(3 * i - 2 + k);
  }
  // With no mass at all the centre stays at the origin instead of dividing by zero.
  if (m > 0.0)
    for (double& e : g) e /= m;
  return g;
}

// The profile axis: its unit vector and edge, and the slab factor 0.5/area.
struct Axis {
  Vec u{0.0, 0.0, 0.0};
  double length = 0.0, f = 0.5;
};
// A letter other than X, Y or Z leaves the unit vector null and the length 0; axesol tests the
// length to know whether there is an axis to count along.
Axis axis_of(const std::string& letter, const StructureBox& box) {
  Axis a;
  if (letter == "X") a.u = {1.0, 0.0, 0.0}, a.length = box.dlx, a.f = 0.5 / (box.dly * box.dlz);
  if (letter == "Y") a.u = {0.0, 1.0, 0.0}, a.length = box.dly, a.f = 0.5 / (box.dlx * box.dlz);
  if (letter == "Z") a.u = {0.0, 0.0, 1.0}, a.length = box.dlz, a.f = 0.5 / (box.dlx * box.dly);
  return a;
}

// Axial coordinate of r at its minimum image along the axis.
double axial(const Axis& ax, const Vec& r) {
  const double a = dot(ax.u, r);
  // Removes the nearest whole number of edges: with an edge of 30 Å, a = 17 becomes -13, so the
  // result stays within half an edge of the centre. The sign is kept, as it tells the side.
  // Without an edge the coordinate passes through unchanged.
  return ax.length > 0.0 ? a - ax.length * std::nearbyint(a / ax.length) : a;
}

}  // namespace

// Discards whatever the profiles held, so it belongs before the first frame and not between
// frames. axesol takes its bin limits from the maxaxe set here.
void axial_setup(const SolventAnalysisOptions& sopt, const StructureBox& box, double rbulle, AxialProfiles& a) {
  a = AxialProfiles{};
  const bool periodic = box.cbox || box.cboxs;
  double h = 0.0;
  if (periodic) {
    h = 0.5 * axis_of(sopt.axial_dens, box).length;
  } else if (rbulle >= 10.0) {
    h = rbulle;
  }
  // Bins are 0.01 Å wide: a 30 Å edge gives h = 15 and 1500 bins, a small or absent bubble 1000. A
  // periodic box without a valid axis letter gets maxaxe = 0, and no site then passes the range
  // tests of axesol.
  a.maxaxe = (!periodic && rbulle < 10.0) ? 1000 : int32_t(std::lround(h / 0.01));
  a.drprec = 100.0;
  a.gaxe.allocate(Range(0, a.maxaxe));
  a.grho_axe.allocate(Range(0, a.maxaxe));
  a.dens_q.allocate(Range(0, a.maxaxe));
  a.dens_p.allocate(Range(0, a.maxaxe));
  a.dens_pq.allocate(Range(2), Range(0, a.maxaxe));
  a.dipole_tot.allocate(Range(4), Range(0, a.maxaxe));
}

// Adds one frame to the sums; write_axe divides by the number of frames. Pseudo-particles, slabs
// and shells are exclusive paths, the first two ending in their own return.
void axesol(const SolventAnalysisOptions& sopt, const StructureState& st, const Topology& top,
            const GroupState& grp, Array<double>& xd, const Array<double>& pm, AxialProfiles& a) {
  const int32_t maxdis = a.maxaxe;
  const double drprec = a.drprec;
  const Vec g0 = atom_centre(st, xd);
  // Only the atoms move. The pseudo-particles after nato keep their stored coordinates, which is
  // why g0 is subtracted from them separately below.
  for (int32_t i = 1; i <= st.nato; ++i)
    for (int k = 0; k < 3; ++k) xd(3 * i - 2 + k) -= g0[size_t(k)];
  const bool periodic = st.cbox || st.cboxs;
  const Axis ax = axis_of(sopt.axial_dens, st);
  const bool counted_axis = ax.length > 0.0;

  // A pseudo-particle solvent: the number profile of its particles, about the same
  // centre as the atoms.
  if (st.natc > st.nato) {
    for (int32_t i = st.nato + 1; i <= st.natc; ++i) {
      const Vec r = sub(pos(xd, i), g0);
      double d;
      if (periodic) {
        if (!counted_axis) continue;
        d = std::fabs(axial(ax, r));
      } else {
        d = std::sqrt(dot(r, r));
      }
      // Rounded, not truncated: d = 3.456 Å goes to bin 346, where the atom paths would start at
      // bin 345. Bin 0 and the last bin are left out.
      const long k = std::lround(d * drprec);
      if (k >= 1 && k <= maxdis - 1) a.gaxe(k) += 1.0;
    }
    return;
  }

  // Also writes bin k + 1, so callers must keep k below maxaxe.
  auto both = [](Array<double>& h, int32_t k, double w) {
    h(k) += w;
    h(k + 1) += w;
  };
  auto both2 = [](Array<double, 2>& h, int32_t row, int32_t k, double w) {
    h(row, k) += w;
    h(row, k + 1) += w;
  };

  // A box with only cboxs set does not enter here: its atoms are counted in shells, over the bin
  // range taken from the box edge.
  if (st.cbox) {
    if (!counted_axis) return;
    const double f = ax.f;
    if (sopt.naxial_type == water_kind) {
      for (int32_t w = grp.nwi; w <= grp.nwf; ++w) {
        // Each water has eight entries in molh, of which the first three are its sites: water 1
        // reads entries 1, 2 and 3.
        const int32_t io = grp.molh(8 * w - 7), ih[2] = {grp.molh(8 * w - 6), grp.molh(8 * w - 5)};
        const Vec ro = pos(xd, io), po = pos(pm, io);
        const double ao = axial(ax, ro);
        const double sgn = ao < 0.0 ? -1.0 : 1.0;
        // At ao = -3.456 Å the sign is -1 and k = 345, so bins 345 and 346 share the water. Sites
        // closer than 0.01 Å to the centre fall in bin 0 and are skipped.
        const int32_t k = int32_t(std::fabs(ao) * drprec);
        if (k >= 1 && k <= maxdis - 2) {
          // The water's dipole: its charges and the induced dipoles of its three sites.
          Vec mu{0.0, 0.0, 0.0};
          double proj = sgn * dot(ax.u, po), second = 0.0;
          for (int c = 0; c < 3; ++c) mu[size_t(c)] = st.qq(io) * ro[size_t(c)] + po[size_t(c)];
          for (const int32_t h : ih) {
            // The displacement is a plain difference without minimum image, so the three sites of
            // a water must be stored in the same image.
            const Vec rh = pos(xd, h), ph = pos(pm, h), dh = sub(rh, ro);
            for (int c = 0; c < 3; ++c) mu[size_t(c)] += st.qq(h) * rh[size_t(c)] + ph[size_t(c)];
            proj += sgn * (st.qq(h) * dot(ax.u, dh) + dot(ax.u, ph));
            second += st.qq(h) * dot(dh, dh) / 6.0;
          }
          both(a.gaxe, k, 0.5);
          both(a.grho_axe, k, 0.5 * std::sqrt(dot(mu, mu)));
          both(a.dens_q, k, st.qq(io) * f);
          both(a.dens_p, k, sgn * dot(ax.u, po) * f);
          both2(a.dens_pq, 1, k, proj * f);
          both2(a.dens_pq, 2, k, second * f);
        }
        // The two other sites are binned at their own positions and sides, even when the first
        // site was out of range.
        for (const int32_t h : ih) {
          const double b = axial(ax, pos(xd, h));
          const int32_t kh = int32_t(std::fabs(b) * drprec);
          if (kh < 1 || kh > maxdis - 2) continue;
          both(a.dens_q, kh, st.qq(h) * f);
          both(a.dens_p, kh, (b < 0.0 ? -1.0 : 1.0) * dot(ax.u, pos(pm, h)) * f);
        }
      }
    } else {
      for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
        const int32_t k0 = top.nmolec(m - 1) + 1, k1 = top.nmolec(m);
        bool has = false;
        Vec c{0.0, 0.0, 0.0};
        // The molecule counts once, at the unweighted mean of all its atoms, if at least one of
        // them has the chosen type.
        for (int32_t k = k0; k <= k1; ++k) {
          const int32_t at = top.molec(k);
          has = has || st.ntype(at) == sopt.naxial_type;
          for (int e = 0; e < 3; ++e) c[size_t(e)] += xd(3 * at - 2 + e);
        }
        if (!has || k1 < k0) continue;
        for (double& e : c) e /= double(k1 - k0 + 1);
        const int32_t k = int32_t(std::fabs(axial(ax, c)) * drprec);
        if (k >= 1 && k <= maxdis - 2) both(a.gaxe, k, 0.5);
      }
    }
    return;
  }

  // Shells about the mass centre of the atoms.
  const Vec R = atom_centre(st, xd);
  // Holds this frame's dipoles per bin, kept apart from the sums because the enclosed dipole must
  // be squared frame by frame.
  std::vector<Vec> loc(size_t(maxdis) + 2, Vec{0.0, 0.0, 0.0});
  auto add_loc = [&](int32_t k, const Vec& mu) {
    for (int32_t kk : {k, k + 1})
      for (int c = 0; c < 3; ++c) loc[size_t(kk)][size_t(c)] += mu[size_t(c)];
  };
  if (sopt.naxial_type == water_kind) {
    for (int32_t w = grp.nwi; w <= grp.nwf; ++w) {
      const int32_t io = grp.molh(8 * w - 7), ih[2] = {grp.molh(8 * w - 6), grp.molh(8 * w - 5)};
      const Vec ro = sub(pos(xd, io), R), po = pos(pm, io);
      const double d = std::sqrt(dot(ro, ro));
      const int32_t k = int32_t(d * drprec);
      if (k >= 1 && k <= maxdis - 1) {
        // Joins the halving between two bins with the division by the distance: h times a dot
        // product with ro is half the outward component. As k is at least 1, d cannot be zero.
        const double h = 0.5 / d;
        Vec mu{0.0, 0.0, 0.0};
        double proj = h * dot(po, ro), second = 0.0;
        for (int c = 0; c < 3; ++c) mu[size_t(c)] = st.qq(io) * ro[size_t(c)] + po[size_t(c)];
        const double p_o = h * dot(po, ro);
        for (const int32_t hh : ih) {
          const Vec rh = sub(pos(xd, hh), R), ph = pos(pm, hh);
          for (int c = 0; c < 3; ++c) mu[size_t(c)] += st.qq(hh) * rh[size_t(c)] + ph[size_t(c)];
          const double z = h * dot(sub(rh, ro), ro);
          proj += st.qq(hh) * z + h * dot(ph, ro);
          second += 0.5 * st.qq(hh) * z * z;
        }
        both(a.gaxe, k, 0.5);
        add_loc(k, mu);
        both(a.grho_axe, k, 0.5 * std::sqrt(dot(mu, mu)));
        both(a.dens_q, k, 0.5 * st.qq(io));
        both(a.dens_p, k, p_o);
        both2(a.dens_pq, 1, k, proj);
        both2(a.dens_pq, 2, k, second);
      }
      for (const int32_t hh : ih) {
        const Vec rh = sub(pos(xd, hh), R);
        const double dh = std::sqrt(dot(rh, rh));
        const int32_t kh = int32_t(dh * drprec);
        if (kh < 1 || kh > maxdis - 1) continue;
        both(a.dens_q, kh, 0.5 * st.qq(hh));
        both(a.dens_p, kh, 0.5 * dot(pos(pm, hh), rh) / dh);
      }
    }
  } else {
    for (int32_t i = 1; i <= st.nato; ++i) {
      const Vec r = sub(pos(xd, i), R);
      const int32_t k = int32_t(std::sqrt(dot(r, r)) * drprec);
      if (k < 1 || k > maxdis - 1) continue;
      // The type filters only the number profile; charge and dipole are gathered from every atom
      // in range.
      if (st.ntype(i) == sopt.naxial_type) both(a.gaxe, k, 0.5);
      const Vec p = pos(pm, i);
      add_loc(k, {st.qq(i) * r[0] + p[0], st.qq(i) * r[1] + p[1], st.qq(i) * r[2] + p[2]});
      both(a.dens_q, k, 0.5 * st.qq(i));
    }
  }
  // The dipole of everything inside each radius.
  Vec D{0.0, 0.0, 0.0};
  // add_loc stored the full dipole in both bins, so the halving is done here: a site at k = 345
  // adds half its dipole to D at 345 and all of it from 346 on. Row 4 sums the squares of each
  // frame, which differs from the square of the summed dipole.
  for (int32_t k = 0; k <= maxdis; ++k) {
    for (int c = 0; c < 3; ++c) {
      D[size_t(c)] += 0.5 * loc[size_t(k)][size_t(c)];
      a.dipole_tot(c + 1, k) += D[size_t(c)];
    }
    a.dipole_tot(4, k) += dot(D, D);
  }
}

// Needs niter of at least 1, since every column but the dipole magnitude is scaled by its inverse.
// Bin 0 is not written.
void write_axe(const std::string& nom3, const AxialProfiles& a, int32_t niter, bool periodic) {
  constexpr double eps0 = std::numeric_limits<double>::epsilon();
  const int32_t u = open_named(nom3, ".axe", io::Status::unknown, io::Form::formatted);
  io::put(u, "(1x,a,f6.3)", "# distribution interval : ", 0.01);
  const double r = 1.0 / niter;
  const double f = periodic ? 4.0 * constants::pi * r : r;
  double integral = 0.0;
  for (int32_t i = 1; i <= a.maxaxe; ++i) {
    const double n = r * a.gaxe(i);
    // The two half weights of a site add up to one: a single site held at k = 345 brings the
    // integral to 0.5 at 3.45 Å and 1 at 3.46 Å.
    integral += n;
    // Both sums carry the same half weights, so their ratio is the mean magnitude per water. The
    // floor turns an empty bin into 0 instead of 0/0.
    const double mu = constants::debye * a.grho_axe(i) / std::max(a.gaxe(i), eps0);
    if (periodic) {
      io::put(u, "(f8.3,2x,20(f18.12,2x))", i * 0.01, n, mu, integral, f * a.dens_q(i), f * a.dens_p(i),
              f * a.dens_pq(1, i), f * a.dens_pq(2, i));
    } else {
      io::put(u, "(f8.3,2x,20(f18.12,2x))", i * 0.01, n, mu, integral, f * a.dens_q(i), f * a.dens_p(i),
              f * a.dens_pq(1, i), f * a.dens_pq(2, i), f * a.dipole_tot(1, i), f * a.dipole_tot(2, i),
              f * a.dipole_tot(3, i), f * a.dipole_tot(4, i));
    }
  }
  io::close(u);
}

}  // namespace quendar
