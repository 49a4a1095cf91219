// Segment groups over the frames: unweighted centres with their spreads, and per-group
// rotational constants (504520581.1138014/I kHz for I in amu Å^2), gyration radius,
// charge, dipoles (4.8 D per e Å) and kinetic temperatures by equipartition.
#include "analysis/segment_analyses.hpp"

#include <cmath>

#include "base/errors.hpp"
#include "geometry/inertia.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"
#include "state/geometry_state.hpp"

namespace quendar {

namespace {

constexpr double rotational_khz = 504520581.1138014;

// The rotational constant of a principal moment I (amu Å^2), kHz: from some 10^2 kHz
// for a protein to 10^8 for a small molecule, printed in the exponent form. A moment
// of zero (a segment of one atom, or a linear one about its axis) has none: 0.
double rotational(double moment) { return moment > 0.0 ? rotational_khz / moment : 0.0; }

// kcal/mol per amu Å^2/fs^2 times the Boltzmann constant: T = 2 E_kin / (n k).
constexpr double kinetic_kelvin = 1.0 / (constants::kinetic * constants::boltzmann);

// The atoms of segment group g; a group that is not there or is empty stops the run.
int32_t group_size(const Topology& top, int32_t g, const char* who) {
  // Column g of the list table is one group: row 0 holds its atom count, rows 1..n its atom
  // indices. A table not allocated or a g outside the columns counts as 0 atoms, so it ends in the
  // same stop as an empty group.
  const auto& t = top.nlist_seg_ftor;
  const int32_t n = t.allocated() && g >= t.lbound(2) && g <= t.ubound(2) ? t(0, g) : 0;
  if (n <= 0) fatal("(/,1x,a,' : no atom in segment group ',i0,', must stop',/)", who, g);
  return n;
}

double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Centre of mass, positions relative to it and the masses of group g.
struct GroupFrame {
  int32_t n = 0;
  double mass = 0.0, centre[3] = {0.0, 0.0, 0.0};
  // Both are filled in list order k, not by atom index: rel holds three values per atom at
  // 3k-2..3k, m one.
  Array<double, 1> rel, m;
};
GroupFrame group_frame(const Topology& top, const StructureArrays& arr, int32_t g, const Array<double, 1>& x,
                       const char* who) {
  GroupFrame f;
  f.n = group_size(top, g, who);
  f.rel.allocate(Range(3 * f.n));
  f.m.allocate(Range(f.n));
  for (int32_t k = 1; k <= f.n; ++k) {
    const int32_t i = top.nlist_seg_ftor(k, g);
    f.m(k) = arr.cmatom(i);
    f.mass += f.m(k);
    for (int c = 0; c < 3; ++c) f.centre[c] += f.m(k) * x(3 * i - 2 + c);
  }
  // Tested before the division by the mass; the negated form also catches a mass that is not a
  // number.
  if (!(f.mass > 0.0)) fatal("(/,1x,a,' : segment group ',i0,' has no mass, must stop',/)", who, g);
  for (double& c : f.centre) c /= f.mass;
  for (int32_t k = 1; k <= f.n; ++k) {
    const int32_t i = top.nlist_seg_ftor(k, g);
    for (int c = 0; c < 3; ++c) f.rel(3 * k - 2 + c) = x(3 * i - 2 + c) - f.centre[c];
  }
  return f;
}

void group_line(int32_t out, const FileOptions& fopt, int32_t g) {
  io::Items it;
  for (int32_t k = 1; k <= fopt.nelem(g); ++k) it.add(fopt.elemen(k, g));
  io::write_unit(out, io::format("(/,' - Mean values for segname : ',2(a4,1x)/)", it.v));
}

}  // namespace

// With cflag one frame is added to xmean and xmean2, without it the table is printed. The division
// by the number of frames and the step from squares to spreads lie between the two modes and
// belong to the caller: the table prints both arrays as they come.
void xdeviation(const TrajectoryOptions& topt, const Topology& top, const StructureArrays& arr, bool cflag,
                int32_t numdata, int32_t out, const Array<double, 1>& xd, Array<double, 1>& xmean,
                Array<double, 1>& xmean2) {
  const int32_t ne = topt.num_elem_rmsd;
  // The label of an element is the segment name of its group's first atom, so group_size has to
  // accept the group before this is called.
  auto name = [&](int32_t j) { return arr.segn(top.nlist_seg_ftor(1, topt.ntab_elem_rmsd(j))); };
  if (cflag) {
    io::put(numdata, "(/,' Position of selected centers of mass : ',/)");
    for (int32_t j = 1; j <= ne; ++j) {
      const int32_t g = topt.ntab_elem_rmsd(j);
      const int32_t n = group_size(top, g, "xdeviation");
      double c[3] = {0.0, 0.0, 0.0};
      for (int32_t k = 1; k <= n; ++k)
        for (int a = 0; a < 3; ++a) c[a] += xd(3 * top.nlist_seg_ftor(k, g) - 2 + a);
      for (double& v : c) v *= 1.0 / n;
      io::put(numdata, "(2x,a4,2x,3(f15.5,2x))", name(j), c[0], c[1], c[2]);
      for (int a = 0; a < 3; ++a) {
        xmean(3 * j - 2 + a) += c[a];
        xmean2(3 * j - 2 + a) += c[a] * c[a];
      }
    }
    return;
  }
  io::put(out, "(/,' Position and mean displacement of selected centers of mass :',/)");
  io::put(out,
          "(4X,'Segname',8x,'xmean',12x,'ymean',14x,'zmean',12x,'dxmean',10x,'dymean',10x,'dzmean',12x,'volume',/)");
  for (int32_t j = 1; j <= ne; ++j) {
    // Called only for its check: name(j) below reads the first atom of the group.
    group_size(top, topt.ntab_elem_rmsd(j), "xdeviation");
    const double m[3] = {xmean(3 * j - 2), xmean(3 * j - 1), xmean(3 * j)};
    const double d[3] = {xmean2(3 * j - 2), xmean2(3 * j - 1), xmean2(3 * j)};
    // Ellipsoid with the three spreads as half-axes, 4 pi/3 dx dy dz: spreads 0.5, 0.5 and 1.0
    // give 1.047 Å^3, and a spread of zero along one axis gives 0.
    const double volume = ((((4.0 * constants::pi) * d[0]) * d[1]) * d[2]) / 3.0;
    io::put(out, "(6x,a4,2x,7(f15.5,2x))", name(j), m[0], m[1], m[2], d[0], d[1], d[2], volume);
  }
  io::put(out, "(/,a80,/)", std::string(80, '-'));
}

GroupTemperatures consg_mean_values(const Topology& top, const StructureArrays& arr, int32_t mi,
                                    const Array<double, 1>& x, const Array<double, 1>& pt) {
  GroupFrame f = group_frame(top, arr, mi, x, "consg_mean_values");
  // Total momentum, then the momenta relative to the motion of the centre of mass.
  double p[3] = {0.0, 0.0, 0.0};
  for (int32_t k = 1; k <= f.n; ++k)
    for (int c = 0; c < 3; ++c) p[c] += pt(3 * top.nlist_seg_ftor(k, mi) - 2 + c);
  GroupTemperatures t;
  // The energy of the centre of mass is P²/(2M), so that 2 E/(3 k) becomes P²/(3 M k), with the
  // unit conversion inside kinetic_kelvin.
  t.kinetic_momentum = kinetic_kelvin * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / f.mass / 3.0;
  double l[3] = {0.0, 0.0, 0.0};
  for (int32_t k = 1; k <= f.n; ++k) {
    const int32_t i = top.nlist_seg_ftor(k, mi);
    const double* r = &f.rel(3 * k - 2);
    double q[3];
    // Each atom gives up its mass share of the total momentum. The remaining momenta sum to zero,
    // and l is the angular momentum about the centre of mass alone.
    for (int c = 0; c < 3; ++c) q[c] = pt(3 * i - 2 + c) - f.m(k) / f.mass * p[c];
    l[0] += r[1] * q[2] - r[2] * q[1];
    l[1] += r[2] * q[0] - r[0] * q[2];
    l[2] += r[0] * q[1] - r[1] * q[0];
  }
  // The rotational energy L.I^-1.L / 2 in the principal frame about the centre of mass;
  // a vanishing moment (a linear group, a single atom) is no degree of freedom.
  GeometryState local;
  InertiaFrame axes;
  // A copy goes to inertia_axes and is read afterwards as positions along the principal axes,
  // which the diagonal sums below rely on. l was built from f.rel and stays in the Cartesian
  // frame, hence its projection on u, v and w further down.
  Array<double, 1> principal = f.rel;
  inertia_axes(local, true, 1, f.n, f.m, principal, axes);
  double moment[3] = {0.0, 0.0, 0.0}, largest = 0.0;
  for (int32_t k = 1; k <= f.n; ++k) {
    const double* r = &principal(3 * k - 2);
    moment[0] += f.m(k) * (r[1] * r[1] + r[2] * r[2]);
    moment[1] += f.m(k) * (r[0] * r[0] + r[2] * r[2]);
    moment[2] += f.m(k) * (r[0] * r[0] + r[1] * r[1]);
  }
  for (double mo : moment) largest = std::max(largest, mo);
  const double* axis[3] = {axes.u, axes.v, axes.w};
  double twice_e = 0.0;
  int nrot = 0;
  for (int a = 0; a < 3; ++a) {
    // The threshold is relative, so it does not depend on the size of the group. With moments 0,
    // 50 and 50 the limit is 5e-9: the first axis is skipped and nrot ends at 2. For a single atom
    // 0 > 0 fails on each axis, nrot stays 0 and the temperature is 0. Dividing by a moment that
    // is only rounding noise would swamp the sum.
    if (!(moment[a] > 1e-10 * largest)) continue;
    const double la = axis[a][0] * l[0] + axis[a][1] * l[1] + axis[a][2] * l[2];
    // la²/I is twice the rotational energy about this axis, the 2 E_kin that the temperature
    // formula takes.
    twice_e += la * la / moment[a];
    ++nrot;
  }
  t.angular_momentum = nrot > 0 ? kinetic_kelvin * twice_e / nrot : 0.0;
  return t;
}

// With cflag each group is measured, printed and added to s.sums; without it only s, the group
// names and numout are used. The state s must be the same object from the first frame to the
// report.
void mean_values(const FileOptions& fopt, const Topology& top, const StructureArrays& arr, SegmentMeans& s, bool cflag,
                 const Array<double, 1>& x, const Array<double, 1>& pt, const Array<double, 1>& p1, int32_t numout) {
  const int32_t ng = fopt.ngroup;
  if (cflag) {
    if (s.cfirst) {
      // The sums are sized once, at the first frame, and indexed by g - 1 afterwards, so ngroup
      // must not grow until the report has reset the state.
      s.sums.assign(size_t(std::max(ng, 0)), SegmentSums{});
      s.ndata = 1;
      s.cfirst = false;
    } else {
      ++s.ndata;
    }
    for (int32_t g = 1; g <= ng; ++g) {
      GroupFrame f = group_frame(top, arr, g, x, "mean_values");
      double r2 = 0.0, d = 0.0, q = 0.0, ms[3] = {0.0, 0.0, 0.0}, mp[3] = {0.0, 0.0, 0.0};
      for (int32_t k = 1; k <= f.n; ++k) {
        const int32_t i = top.nlist_seg_ftor(k, g);
        const double* r = &f.rel(3 * k - 2);
        const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        r2 += f.m(k) * rr;
        d += std::sqrt(rr);
        q += arr.qq(i);
        // Taken relative to the centre of mass, because the dipole of a group with a net charge
        // depends on the origin.
        for (int c = 0; c < 3; ++c) ms[c] += arr.qq(i) * r[c];
        // Induced dipoles are stored by polarizable site, not by atom: an atom with site 3 reads
        // p1(7..9), and site 0 means that it has none.
        const int32_t site = arr.natpol_inv.allocated() ? arr.natpol_inv(i) : 0;
        if (site != 0)
          for (int c = 0; c < 3; ++c) mp[c] += p1(3 * site - 2 + c);
      }
      const double gyration = std::sqrt(r2 / f.mass);
      d /= f.n;
      GeometryState local;
      InertiaFrame axes;
      // f.rel itself is handed over here, so the sums over Cartesian positions above, ms above
      // all, must be complete: mp is Cartesian and is added to ms next.
      inertia_axes(local, true, 1, f.n, f.m, f.rel, axes);
      const double mf[3] = {ms[0] + mp[0], ms[1] + mp[1], ms[2] + mp[2]};
      const GroupTemperatures t = consg_mean_values(top, arr, g, x, pt);
      group_line(numout, fopt, g);
      io::put(numout, "( ' - Rotational constants          : ',3(es12.4,2x),' kHz')", rotational(local.trot(1)),
              rotational(local.trot(2)), rotational(local.trot(3)));
      io::put(numout, "( ' - Gyration radius               : ',f12.2,' Angs ')", gyration);
      io::put(numout, "( ' - Dipole moment static and full : ',2(f12.2,2x), 'Debye')", constants::debye * norm3(ms),
              constants::debye * norm3(mf));
      SegmentSums& a = s.sums[size_t(g - 1)];
      // The moments are summed, not the constants, so the report gives the constant of the mean
      // moment: moments 10 and 30 yield C/20, while the mean of the two constants would be C/15.
      a.dm1 += local.trot(1), a.dm2 += local.trot(2), a.dm3 += local.trot(3);
      a.xmax += d;
      a.gyration += gyration;
      a.total_charge += q;
      // Lengths are summed, not vectors, so a group that tumbles between frames keeps its mean
      // dipole instead of averaging towards zero.
      a.dipole_static += norm3(ms);
      a.dipole_dynamic += norm3(mf);
      a.kmomentum += t.kinetic_momentum;
      a.amomentum += t.angular_momentum;
    }
    return;
  }
  if (s.cfirst || s.ndata <= 0)
    fatal("(/,' mean_values : final report asked before any frame was taken, must stop',/)");
  io::put(numout, "(/,' Mean vealues for segnamed group of atoms ',/)");
  const double n = s.ndata;
  // Also bounded by the sums held, in case ngroup is larger now than at the first frame.
  for (int32_t g = 1; g <= ng && g <= int32_t(s.sums.size()); ++g) {
    const SegmentSums& a = s.sums[size_t(g - 1)];
    group_line(numout, fopt, g);
    io::put(numout, "( ' - Rotational constants          : ',3(es12.4,2x),' kHz')", rotational(a.dm1 / n),
            rotational(a.dm2 / n), rotational(a.dm3 / n));
    io::put(numout, "( ' - Largest coordinates           : ',3(f12.2,2x),' Angs')", a.xmax / n);
    io::put(numout, "( ' - Gyration radius               : ',f12.2,' Angs ')", a.gyration / n);
    io::put(numout, "(1x,a,g24.16,a)", " - Total charge   : ", a.total_charge / n, " e ");
    io::put(numout, "(1x,a,g24.16)", " - Dipole static  : ", constants::debye * a.dipole_static / n);
    io::put(numout, "(1x,a,g24.16)", " - Dipole dynamic : ", constants::debye * a.dipole_dynamic / n);
    io::put(numout, "(1x,a,g24.16,a)", " - Mean center of mass temperature ", a.kmomentum / n, " Kelvin ");
    io::put(numout, "(1x,a,g24.16,a)", " - Mean angular temperature        ", a.amomentum / n, " Kelvin ");
  }
  // Back to cfirst = true and no frames: the next frame starts new sums, and a second report
  // without one stops the run.
  s = SegmentMeans{};
}

}  // namespace quendar
