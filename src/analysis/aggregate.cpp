// Aggregate extraction and the environment potential of its atoms. Distances in Å,
// charges in e, dipoles in e Å; potentials in e/Å and fields in e/Å² without the
// Coulomb factor, a source s seen from y with r = y - s: (q + p·r/r²)/r and
// (q/r³ + 3 p·r/r⁵) r - p/r³.
#include "analysis/aggregate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "analysis/environment_potential.hpp"
#include "analysis/ring_pucker.hpp"
#include "analysis/vec3.hpp"
#include "io/format.hpp"
#include "output/structure_writers.hpp"
#include "single/ncorps.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

using namespace vec3;

// Translation of an image, by its position in the image table (0: none).
Vec shift(const ImageTable& im, int32_t offset) {
  if (offset == 0) return {0.0, 0.0, 0.0};
  return {im.dsymp(offset), im.dsymp(offset + 1), im.dsymp(offset + 2)};
}

// Cosine kept within [-1, 1]; a degenerate geometry (a zero-length arm, NaN) reads as
// an angle of zero.
double clamped(double c) {
  if (!(c == c)) return 1.0;
  return std::clamp(c, -1.0, 1.0);
}

// Position of an aggregate atom: the solute at its place, a solvent atom with its
// image translation.
struct Member {
  int32_t atom;
  int32_t offset;
  Vec r;
};

std::vector<Member> members(const ImageTable& im, const Aggregate& agg, const Array<double, 1>& xd) {
  std::vector<Member> m;
  m.reserve(agg.msolut.size() + agg.msolv.size());
  for (const int32_t i : agg.msolut) m.push_back({i, 0, at(xd, i)});
  for (const SolventAtom& s : agg.msolv) {
    const Vec t = shift(im, s.offset), x = at(xd, s.atom);
    m.push_back({s.atom, s.offset, {x[0] + t[0], x[1] + t[1], x[2] + t[2]}});
  }
  return m;
}

}  // namespace

Aggregate select_aggregate(const FileOptions& fopt, const TrajectoryOptions& topt, const StructureState& st,
                           const Topology& top, const ImageTable& im, const Array<double, 1>& xd) {
  Aggregate agg;
  const int64_t np = particles(xd);
  const int32_t natc = static_cast<int32_t>(std::min<int64_t>(st.natc, np));
  std::vector<char> in_solute(static_cast<size_t>(natc) + 1, 0);
  for (int32_t i = 1; i <= natc; ++i)
    if (in_element(fopt, st, 1, i)) {
      agg.msolut.push_back(i);
      in_solute[static_cast<size_t>(i)] = 1;
      agg.charqq += st.qq(i);
    }

  // Extraction centres: an atom once for every entry of the centre list that names it
  // (its number, or with cexty its type).
  std::vector<Vec> centres;
  const int32_t naext = static_cast<int32_t>(
      topt.maext.allocated() ? std::min<int64_t>(topt.naext, topt.maext.ubound()) : 0);
  for (const int32_t i : agg.msolut) {
    const int32_t key = topt.cexty ? st.ntype(i) : i;
    for (int32_t k = 1; k <= naext; ++k)
      if (topt.maext(k) == key) centres.push_back(at(xd, i));
  }

  const bool periodic = st.cbox || st.cboxs;
  const int32_t nimag = periodic ? std::clamp(st.nimag, 0, int32_t(im.dsymp.ubound() / 3)) : 1;
  const double rlim2 = topt.rexagr * topt.rexagr;
  auto solute_member = [&](int32_t a) { return a >= 1 && a <= natc && in_solute[static_cast<size_t>(a)]; };
  for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
    const int32_t first = top.nmolec(m - 1) + 1, last = top.nmolec(m);
    bool usable = true, holds_solute = false;
    for (int32_t l = first; l <= last; ++l) {
      const int32_t a = top.molec(l);
      if (a < 1 || a > np) usable = false;
      if (solute_member(a)) holds_solute = true;
    }
    if (!usable) continue;
    for (int32_t k = 1; k <= nimag; ++k) {
      const int32_t o = periodic ? 3 * (k - 1) + 1 : 0;
      // The molecule of a solute atom stays out at its own place; its images are
      // solvent like any other.
      if (holds_solute && (!periodic || o == im.nbsym)) continue;
      const Vec t = shift(im, o);
      bool near = false;
      for (int32_t l = first; l <= last && !near; ++l) {
        const int32_t j = top.molec(l);
        if (st.matom(j) == 1) continue;  // hydrogens never decide
        const Vec x = at(xd, j);
        for (const Vec& c : centres) {
          const double dx = x[0] + t[0] - c[0], dy = x[1] + t[1] - c[1], dz = x[2] + t[2] - c[2];
          if (dx * dx + dy * dy + dz * dz <= rlim2) {
            near = true;
            break;
          }
        }
      }
      if (near)
        for (int32_t l = first; l <= last; ++l) agg.msolv.push_back({top.molec(l), o});
    }
  }
  return agg;
}

std::vector<double> analysed_coordinates(const ConstraintOptions& copt, const RestraintTables& rt,
                                         const Array<double, 1>& xd) {
  std::vector<double> omeg;
  const int64_t np = particles(xd);
  const int32_t last = static_cast<int32_t>(std::min<int64_t>(copt.mctora, rt.nctor.ubound(2)));
  for (int32_t k = std::max(copt.mctorr + 1, 1); k <= last; ++k) {
    const int32_t kind = rt.nctor(0, k);
    double v = 0.0;
    bool atoms_ok = kind >= 2 && kind <= 4;
    for (int32_t l = 1; atoms_ok && l <= kind; ++l) atoms_ok = rt.nctor(l, k) >= 1 && rt.nctor(l, k) <= np;
    if (atoms_ok) {
      const Vec xa = at(xd, rt.nctor(1, k)), xb = at(xd, rt.nctor(2, k));
      if (kind == 2) {
        const Vec d = sub(xa, xb);
        v = std::sqrt(dot(d, d));
      } else if (kind == 3) {
        const Vec u = sub(xa, xb), w = sub(at(xd, rt.nctor(3, k)), xb);
        v = std::acos(clamped(dot(u, w) / (std::sqrt(dot(w, w)) * std::sqrt(dot(u, u))))) * constants::dpir;
      } else {
        const Vec xc = at(xd, rt.nctor(3, k)), xdd = at(xd, rt.nctor(4, k));
        const Vec u = sub(xa, xb), w1 = sub(xc, xb), w2 = sub(xdd, xc);
        const Vec pp = cross(u, w1), qv = cross(w2, w1);
        double phi = std::acos(clamped(dot(pp, qv) / std::sqrt(dot(pp, pp) * dot(qv, qv))));
        // The sense of the twist: torsions run from 0 to 360 degrees.
        if (dot(w2, pp) > 0.0) phi = 2.0 * constants::pi - phi;
        v = phi * constants::dpir;
      }
    }
    omeg.push_back(v);
  }
  return omeg;
}

void extract(const FileOptions& fopt, const TrajectoryOptions& topt, const ConstraintOptions& copt,
             const StructureState& st, const Topology& top, const RestraintTables& rt, const ImageTable& im,
             int32_t ndim1, int32_t ndim2, const Array<double, 1>& xd, const Array<double, 1>& pm,
             const Array<double, 1>& vpot, const Array<double, 1>& eelec, Array<int32_t, 2>& nd2, double d1_prec,
             double d2_prec, int32_t numex, int32_t numpot) {
  // Puckering of the five-membered ring named in the options: phase (degrees) and
  // amplitude (Å) of its frame coordinates.
  double phipop = 0.0, qpop = 0.0;
  if (topt.canpop) {
    double c5xyz[5][3];
    for (int k = 0; k < 5; ++k) {
      const Vec x = at(xd, topt.ic5(k + 1));
      for (int c = 0; c < 3; ++c) c5xyz[k][c] = x[size_t(c)];
    }
    RingFrame ring;
    pople(ring, c5xyz, phipop, qpop);
  }

  const Aggregate agg = select_aggregate(fopt, topt, st, top, im, xd);
  const std::vector<double> omeg = analysed_coordinates(copt, rt, xd);

  // Population map of the first two analysed coordinates, the bounds of each entry
  // counted in.
  if (omeg.size() >= 2 && int64_t(ndim1) * ndim2 > 1) {
    const int32_t k1 = copt.mctorr + 1, k2 = copt.mctorr + 2;
    const double a1 = omeg[0], a2 = omeg[1];
    if (rt.ocmeg(2, k1) <= a1 && a1 <= rt.ocmeg(3, k1) && rt.ocmeg(2, k2) <= a2 && a2 <= rt.ocmeg(3, k2)) {
      const int64_t i1 = static_cast<int64_t>((a1 - rt.ocmeg(2, k1)) * d1_prec);
      const int64_t i2 = static_cast<int64_t>((a2 - rt.ocmeg(2, k2)) * d2_prec);
      if (i1 >= nd2.lbound(1) && i1 <= std::min<int64_t>(ndim1, nd2.ubound(1)) && i2 >= nd2.lbound(2) &&
          i2 <= std::min<int64_t>(ndim2, nd2.ubound(2)))
        ++nd2(i1, i2);
    }
  }

  // The solute's charge, or when it is neutral the square of its dipole (e² Å²).
  double dps = agg.charqq;
  if (std::abs(agg.charqq) < double(1.0e-4f)) {
    Vec d{0.0, 0.0, 0.0};
    for (const int32_t i : agg.msolut) {
      const Vec x = at(xd, i), p = at_or_zero(pm, i);
      for (int c = 0; c < 3; ++c) d[size_t(c)] += st.qq(i) * x[size_t(c)] + p[size_t(c)];
    }
    dps = dot(d, d);
  }

  if (topt.capot && !topt.canexq) {
    // The solvent as the environment file takes it: atom numbers, each with its image
    // offset in a periodic system.
    const bool periodic = st.cbox || st.cboxs;
    std::vector<int32_t> solvent;
    solvent.reserve((periodic ? 2 : 1) * agg.msolv.size());
    for (const SolventAtom& a : agg.msolv) {
      solvent.push_back(a.atom);
      if (periodic) solvent.push_back(a.offset);
    }
    environment_potential(numpot, topt, st, im, xd, pm, vpot, eelec, agg.msolut, solvent,
                          static_cast<int32_t>(agg.msolv.size()), periodic);
  }

  const int32_t nsolut = static_cast<int32_t>(agg.msolut.size());
  const int32_t nsolv = static_cast<int32_t>(agg.msolv.size());
  io::put(numex, "(2(i5,1x))", nsolut + nsolv, nsolv / 3);
  std::vector<double> comment = omeg;
  if (!omeg.empty() && topt.canpop) {
    comment.push_back(phipop);
    comment.push_back(qpop);
  }
  comment.push_back(dps);
  io::put(numex, "('scf done: ',8(2x,f10.3))", comment);
  const std::vector<Member> m = members(im, agg, xd);
  for (const Member& a : m) io::put(numex, "(1x,a2,1x,3f12.4)", cvtype(st.matom(a.atom)), a.r[0], a.r[1], a.r[2]);

  // The solvent once more as point charges, each with the charge its model gives it.
  if (topt.canexq && !topt.capot) {
    io::put(numex, "(1x,a)", " ");
    for (size_t k = agg.msolut.size(); k < m.size(); ++k)
      io::put(numex, "(1x,a2,1x,4f12.4)", cvtype(st.matom(m[k].atom)), m[k].r[0], m[k].r[1], m[k].r[2],
              st.qq(m[k].atom));
  }
}

}  // namespace quendar
