// Local solvent density around selected residues: per-frame sums, their set-up from
// the selection file and the report of means and deviations. Distances in Å, dipoles
// in e Å (printed in Debye), angles in radians (printed in degrees).
#include "analysis/local_density.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/vec3.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "geometry/inertia.hpp"
#include "input/option_words.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"
#include "state/constants.hpp"
#include "state/geometry_state.hpp"
#include "structure/messages.hpp"

namespace quendar {

namespace {

using namespace vec3;

// Value of a per-centre array, 0 where it does not reach.
double value(const Array<double, 1>& a, int64_t i) {
  return a.allocated() && i >= a.lbound() && i <= a.ubound() ? a(i) : 0.0;
}

// The axis orders of the six permutations.
constexpr int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};

// Principal axes of the alpha carbons of this frame, matched to those of the previous
// frame over the six axis orders and eight sign choices; a later candidate that ties
// within the rounding of a double replaces an earlier one.
void body_frame(const MacroOptions& mopt, const EnergyState& en, const StructureState& st, AlphaFrame& af,
                const Array<double, 1>& x) {
  af.valid = af.nlocal >= 1;
  if (!af.valid) return;
  for (int32_t m = 1; m <= af.nlocal; ++m)
    for (int c = 0; c < 3; ++c) af.xr(3 * m - 2 + c) = x(3 * int64_t(af.atoms(m)) - 2 + c);
  // The principal frame into a record of its own: the frame of the structure, which
  // the frames of the replay are stored in, stays as it is. A periodic box keeps the
  // axes of the structure.
  StructureBox box;
  box.cbox = st.cbox, box.cboxs = st.cboxs;
  box.ux = st.ux, box.uy = st.uy, box.uz = st.uz;
  box.vx = st.vx, box.vy = st.vy, box.vz = st.vz;
  box.wx = st.wx, box.wy = st.wy, box.wz = st.wz;
  GeometryState geo;
  inertie(mopt, en, box, geo, true, 1, af.nlocal, 3 * af.nlocal, af.cmass_xr, af.xr);
  af.centre = {box.xg1, box.xg2, box.xg3};
  const Axes now = {{{box.ux, box.uy, box.uz}, {box.vx, box.vy, box.vz}, {box.wx, box.wy, box.wz}}};
  if (af.first) {
    af.ux_old = now;
    af.first = false;
  }
  const double eps = std::numeric_limits<double>::epsilon();
  double best[3];
  std::fill(best, best + 3, std::numeric_limits<double>::max());
  Axes chosen = now;
  for (const auto& p : perm)
    for (int s = 0; s < 8; ++s) {
      const double sign[3] = {s & 4 ? -1.0 : 1.0, s & 2 ? -1.0 : 1.0, s & 1 ? -1.0 : 1.0};
      double r[3];
      Axes cand;
      for (int k = 0; k < 3; ++k) {
        r[k] = 0.0;
        for (int c = 0; c < 3; ++c) {
          cand[size_t(k)][size_t(c)] = sign[k] * now[size_t(p[k])][size_t(c)];
          const double d = af.ux_old[size_t(k)][size_t(c)] - cand[size_t(k)][size_t(c)];
          r[k] += d * d;
        }
      }
      if (r[0] <= best[0] + eps && r[1] <= best[1] + eps && r[2] <= best[2] + eps) {
        chosen = cand;
        std::copy(r, r + 3, best);
      }
    }
  af.axes = chosen;
  af.ux_old = chosen;
}

// Unsigned dihedral of four positions in [0, pi]; collinear atoms give 0.
double unsigned_dihedral(const Vec& r1, const Vec& r2, const Vec& r3, const Vec& r4) {
  const Vec b1 = sub(r1, r2), b2 = sub(r3, r2), b3 = sub(r4, r3);
  const Vec c1 = cross(b1, b2), c2 = cross(b3, b2);
  const double c = dot(c1, c2) / std::sqrt(dot(c1, c1) * dot(c2, c2));
  if (c >= -1.0 && c <= 1.0) return std::acos(c);
  return c < -1.0 ? constants::pi : 0.0;  // beyond 1, or not a number
}

// The names a selection line gives, in the form the structure holds them: residue
// names as a blank and three characters, atom names of one or two characters as
// " XX ", of three as " XXX".
std::string residue_form(const std::string& r) { return r[3] == ' ' ? " " + r.substr(0, 3) : r; }
std::string atom_form(const std::string& a) {
  if (a[2] == ' ' && a[3] == ' ') return " " + a.substr(0, 2) + " ";
  if (a[3] == ' ') return " " + a.substr(0, 3);
  return a;
}

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

// Slot (1 or 2) of torsion t as a side-chain dihedral of its alpha carbon, or 0.
int chi_slot(const StructureState& st, int32_t t) {
  if (t < 1 || t > st.mtor.ubound(2)) return 0;
  std::string n[4];
  for (int r = 0; r < 4; ++r) {
    const int32_t a = st.mtor(r + 1, t);
    if (a < 1 || a > st.nato) return 0;
    n[r] = st.apdb(a);
  }
  const auto ends1 = {" CG ", " OG ", " CG1", " OG1", " SG "};
  const auto ends2 = {" CD ", " OD1", " ND1", " SD ", " CD1"};
  if ((n[0] == " N  " && n[1] == " CA " && n[2] == " CB " && one_of(n[3], ends1)) ||
      (n[3] == " N  " && n[2] == " CA " && n[1] == " CB " && one_of(n[0], ends1)))
    return 1;
  if ((n[0] == " CA " && n[1] == " CB " && one_of(n[2], {" CG ", " CG1"}) && one_of(n[3], ends2)) ||
      (n[3] == " CA " && n[2] == " CB " && one_of(n[1], {" CG ", " CG1"}) && one_of(n[0], ends2)))
    return 2;
  return 0;
}

struct Entry {
  std::string residue, atom;
};

// Entries of the selection file: the first two words of every line that is not a
// comment, cut or padded to four characters.
std::vector<Entry> read_selection(const std::string& path) {
  std::vector<Entry> entries;
  int32_t numdef = 0;
  nficout(1, numdef);
  if (io::open(numdef, path, io::Status::old, io::Form::formatted) != 0)
    fatal("(//,' Error : file ',a,' cannot be opened, must stop',//)", path);
  std::string line;
  while (io::read_line(numdef, line, 120) == io::ReadResult::ok) {
    if (line[0] == '#') continue;
    const Words w(line, 2);
    if (w.count == 0) continue;  // a blank line
    if (w.count < 2) {
      warning("(/,' Warning : ',a,' line ',i0,' names no atom (residue name and atom name expected), ignored',/)",
              path, io::line_of(numdef));
      continue;
    }
    if (int32_t(entries.size()) == LocalDensity::max_entries) {
      const int64_t at_line = io::line_of(numdef);
      io::close(numdef);
      file_error("the residue selection", path, at_line,
                 "more than " + std::to_string(LocalDensity::max_entries) + " selection lines");
    }
    entries.push_back({residue_form(pad(w(1), 4)), atom_form(pad(w(2), 4))});
  }
  io::close(numdef);
  return entries;
}

}  // namespace

AlphaFrame alpha_frame(const StructureState& st) {
  AlphaFrame af;
  for (int32_t i = 1; i <= st.nato; ++i)
    if (st.apdb(i) == " CA ") ++af.nlocal;
  af.atoms.allocate(Range(std::max(af.nlocal, 0)));
  af.xr.allocate(Range(3 * af.nlocal));
  af.cmass_xr.allocate(Range(af.nlocal));
  int32_t m = 0;
  for (int32_t i = 1; i <= st.nato; ++i)
    if (st.apdb(i) == " CA ") {
      af.atoms(++m) = i;
      af.cmass_xr(m) = st.cmatom(i);
    }
  return af;
}

void dlocal(const MacroOptions& mopt, const EnergyState& en, const StructureState& st,
            const SolventAnalysisOptions& sopt, const SolventState& sv, AlphaFrame& af, int32_t maxlres,
            int32_t mdims, int32_t num_chi, const Array<double, 1>& x, const Array<double, 1>& pm,
            const Array<int32_t, 1>& ndensw, const Array<int32_t, 2>& chi_resid, Array<double, 2>& densp) {
  quendar_assert(mdims >= 2 * num_chi + 18, "dlocal: fewer rows than the sums need", __FILE__, __LINE__);
  body_frame(mopt, en, st, af, x);
  if (maxlres < 1) return;
  const int64_t np = particles(x);
  const int32_t natc = static_cast<int32_t>(std::min<int64_t>(st.natc, np));
  const double rd = sopt.rdensw, rd2 = rd * rd;
  auto add = [&](int32_t row, int32_t ml, double v) {
    densp(row, ml) += v;
    densp(row + 1, ml) += v * v;
  };
  for (int32_t ml = 1; ml <= maxlres; ++ml) {
    const int32_t a = ndensw(ml);
    if (a < 1 || a > natc) continue;  // no atom: the column stays as it is
    const Vec ra = at(x, a);

    // Solvent centres within rdensw, the bound counted in.
    double dw = rd, n = 0.0, psum = 0.0, s1 = 0.0, s2 = 0.0;
    for (int32_t j = st.nato + 1; j <= natc; ++j) {
      const Vec d = sub(ra, at(x, j));
      const double r2 = dot(d, d);
      if (r2 > rd2) continue;
      n += 1.0;
      const Vec p = at_or_zero(pm, j);
      psum += std::sqrt(dot(p, p));
      s1 += value(sv.surfm1, j);
      s2 += value(sv.surfm2, j);
      dw = std::min(dw, std::sqrt(r2));
    }
    const Vec pa = at_or_zero(pm, a);
    add(1, ml, psum);
    add(3, ml, s1);
    add(5, ml, s2);
    add(7, ml, dw);
    add(9, ml, n);
    add(11, ml, std::sqrt(dot(pa, pa)));

    for (int32_t k = 1; k <= num_chi; ++k) {
      const int32_t t = chi_resid(k, ml);
      if (t < 1 || !st.mtor.allocated() || t > st.mtor.ubound(2)) continue;
      int32_t q[4];
      bool ok = true;
      for (int r = 0; r < 4; ++r) {
        q[r] = st.mtor(r + 1, t);
        ok = ok && q[r] >= 1 && q[r] <= natc;
      }
      if (!ok) continue;
      double phi = unsigned_dihedral(at(x, q[0]), at(x, q[1]), at(x, q[2]), at(x, q[3]));
      // The two carboxylate oxygens of aspartate are equivalent: its angle folds onto
      // [0, pi/2].
      if (st.resn(q[1]) == " ASP" && constants::pi - phi < phi) phi = constants::pi - phi;
      add(13 + 2 * (k - 1), ml, phi);
    }

    // Position in the alpha-carbon frame; none without alpha carbons.
    const int32_t b = 2 * num_chi + 13;
    if (af.valid) {
      const Vec d = sub(ra, af.centre);
      for (int c = 0; c < 3; ++c) {
        const double v = dot(af.axes[size_t(c)], d);
        densp(b + c, ml) += v;
        densp(b + 3 + c, ml) += v * v;
      }
    }
  }
}

LocalDensity density_setup(int32_t out, const StructureState& st, const Topology& top, const std::string& nom3) {
  LocalDensity ld;
  std::string name;
  namefic(1024, nom3, ".def", name);
  const std::string path = trim(name);
  const std::vector<Entry> entries = io::exists(path) ? read_selection(path) : std::vector<Entry>{};

  // The columns of atom i: one for every entry that names it, or one for an alpha
  // carbon when nothing is named.
  auto columns_of = [&](int32_t i) {
    if (entries.empty()) return st.apdb(i) == " CA " ? 1 : 0;
    int n = 0;
    for (const Entry& e : entries) n += st.resn(i) == e.residue && st.apdb(i) == e.atom;
    return n;
  };
  for (int32_t i = 1; i <= st.nato; ++i) ld.maxlres += columns_of(i);
  ld.ndensw.allocate(Range(std::max(ld.maxlres, 0)));
  ld.chi_resid.allocate(Range(LocalDensity::num_chi), Range(std::max(ld.maxlres, 0)));
  ld.densp.allocate(Range(LocalDensity::mdims), Range(std::max(ld.maxlres, 0)));
  ld.chi_resid.fill(0);
  ld.densp.fill(0.0);

  io::put(out, "(//,' List of atom selected to perform the solvent local density analysis :',//)");
  int32_t j = 0;
  for (int32_t i = 1; i <= st.nato; ++i) {
    for (int n = columns_of(i); n > 0; --n) {
      ld.ndensw(++j) = i;
      io::put(out, "(   ' - ',i10,2(1x,a4),1x,a4)", st.neq2(i), st.segn(i), st.resn(i), st.apdb(i));
    }
    // The side-chain dihedrals of an alpha carbon go to the columns of the last atom
    // selected so far when it belongs to the same residue (the alpha carbon itself,
    // or a later atom of its residue); an alpha carbon with no such column has none.
    if (st.apdb(i) != " CA " || j == 0 || !top.list_torsion_0.allocated()) continue;
    const int32_t last = ld.ndensw(j);
    if (st.segn(last) != st.segn(i) || st.resid(last) != st.resid(i)) continue;
    for (int32_t l = 1; l <= top.list_torsion_0(0, i); ++l) {
      const int32_t t = top.list_torsion_0(l, i);
      const int slot = chi_slot(st, t);
      if (slot == 0) continue;
      for (int32_t c = j; c >= 1 && ld.ndensw(c) == last; --c) ld.chi_resid(slot, c) = t;
    }
  }
  ld.frame = alpha_frame(st);
  if (ld.frame.nlocal == 0)
    warning("(/,' Warning : no alpha carbon ( CA ) in the structure, the body-frame positions of the local density are "
            "written as zero',/)");
  return ld;
}

void density_report(const StructureState& st, const SolventAnalysisOptions& sopt, const LocalDensity& ld,
                    const Array<double, 1>& xd, const Array<double, 1>& xave, const Array<double, 1>& xirms,
                    int32_t niter, const std::string& nom3) {
  const int32_t numden = open_named(nom3, ".den", io::Status::unknown, io::Form::formatted);
  io::put(numden, "('# mean values ')");
  io::put(numden,
          "('#   segname   resname    resid   density dwmin  dipole_w dipole_calpha  shell1  shell2  rmsf  rmsdi chi1  "
          "chi2 xi  yi  zi  dxi  dyi  dzi')");
  // Inverse volume of the sphere of radius rdensw (Å^-3); no sphere, no density.
  const double rd3 = sopt.rdensw * sopt.rdensw * sopt.rdensw;
  const double v = rd3 > 0.0 ? 3.0 / (4.0 * constants::pi * rd3) : 0.0;

  // Reference positions of the RMS selection in place of those of xd.
  Array<double, 1> xref(Range(xd.allocated() ? xd.ubound() : 0));
  for (int64_t c = 1; c <= xref.ubound(); ++c) xref(c) = xd(c);
  if (st.carms.allocated() && xirms.allocated()) {
    int64_t next = 1;
    for (int32_t i = 1; i <= std::min<int64_t>(st.nato, st.carms.ubound()); ++i)
      if (st.carms(i) && next + 2 <= xirms.ubound() && 3 * i <= xref.ubound()) {
        for (int c = 0; c < 3; ++c) xref(3 * i - 2 + c) = xirms(next + c);
        next += 3;
      }
  }

  const double r = 1.0 / niter;
  auto d = [&](int32_t row, int32_t j) { return ld.densp(row, j) * r; };
  // Root-mean-square deviation of rows p (mean) and q (mean square); a constant
  // quantity gives 0 even when rounding puts the mean square below the squared mean.
  auto s = [&](int32_t p, int32_t q, int32_t j) { return std::sqrt(std::max(d(q, j) - d(p, j) * d(p, j), 0.0)); };
  // xave(k, c) of the (1:2, 1:3 nato) layout.
  auto xa = [&](int k, int64_t c) { return xave(2 * (c - 1) + k); };
  const double deg = constants::dpir;
  for (int32_t j = 1; j <= ld.maxlres; ++j) {
    const int32_t k = ld.ndensw(j);
    const double w = d(9, j) > 0.0 ? 1.0 / d(9, j) : 0.0;
    double rmsf = 0.0, rmsdi = 0.0;
    if (xave.allocated() && 2 * 3 * int64_t(k) <= xave.ubound() && 3 * k <= xref.ubound()) {
      double f = 0.0, g = 0.0;
      for (int64_t c = 3 * k - 2; c <= 3 * k; ++c) {
        f += xa(2, c) - xa(1, c) * xa(1, c);
        g += (xa(1, c) - xref(c)) * (xa(1, c) - xref(c));
      }
      rmsf = std::sqrt(std::max(f, 0.0));
      rmsdi = std::sqrt(g);
    }
    io::put(numden, "(2x,a4,2x,a4,2x,i4,2x,f8.5,16(2x,f8.3))", st.segn(k), st.resn(k), st.resid(k), v * d(9, j),
            d(7, j), constants::debye * d(1, j) * w, constants::debye * d(11, j), d(3, j) * w, d(5, j) * w, rmsf, rmsdi,
            d(13, j) * deg, d(15, j) * deg, d(17, j), d(18, j), d(19, j));
  }
  io::put(numden, "('# root mean square deviations ')");
  io::put(numden, "('#   resname    resid   density dwmin  dipole_w dipole_c  shell1  shell2   chi1   chi2')");
  for (int32_t j = 1; j <= ld.maxlres; ++j) {
    const int32_t k = ld.ndensw(j);
    const double w = d(9, j) > 0.0 ? 1.0 / d(9, j) : 0.0;
    io::put(numden, "(2x,a4,2x,i4,2x,f8.5,10(2x,f8.3))", st.resn(k), st.resid(k), v * s(9, 10, j), s(7, 8, j),
            constants::debye * s(1, 2, j) * w, constants::debye * s(11, 12, j), s(3, 4, j) * w, s(5, 6, j) * w,
            s(13, 14, j) * deg, s(15, 16, j) * deg, s(17, 20, j), s(18, 21, j), s(19, 22, j));
  }
  io::close(numden);
}

}  // namespace quendar
