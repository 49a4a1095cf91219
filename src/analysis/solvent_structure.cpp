// Solvent structure around centres: radial distribution and dipole profile of the
// targets, cylindrical profile about a group's long axis, angle distribution, water
// dipoles, and the radial distribution of the solvent pseudo-particles.
//
// A distance d goes to bin n = trunc(d drprec), and counts only when 1 <= n <= maxdis-1:
// half a count in bin n and half in bin n+1 (so a line of the .gdi file at d = i/100 Å
// holds the pairs of (i-1)/100 .. (i+1)/100 Å). In a periodic box the separation is
// taken at its minimum image, and, with cb, also under the other 26 image shifts.
#include "analysis/solvent_structure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/errors.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"
#include "base/eigen.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

using Vec = std::array<double, 3>;

constexpr int32_t kind_atom = 0, kind_type = 1, kind_gmas = 2, kind_cyli = 3, kind_elem = 4;
constexpr int32_t type_pseudo = 100;  // the type of the solvent pseudo-particles

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec pos(const Array<double>& x, int32_t i) { return {x(3 * i - 2), x(3 * i - 1), x(3 * i)}; }
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Separation at its minimum image in the box (edges <= 0 are not periodic).
Vec minimum_image(const StructureBox& box, Vec s) {
  const double L[3] = {box.dlx, box.dly, box.dlz};
  for (int c = 0; c < 3; ++c)
    if (L[c] > 0.0) s[size_t(c)] -= L[c] * std::nearbyint(s[size_t(c)] / L[c]);
  return s;
}

// The image shifts other than the zero one, when images are taken.
std::vector<Vec> image_shifts(const SolventView& v, bool cb) {
  std::vector<Vec> d;
  if (!cb) return d;
  for (int32_t l = 1; l <= 3 * v.st.nimag - 2; l += 3)
    if (l != v.ls.nbsym) d.push_back({v.ls.dsymp(l), v.ls.dsymp(l + 1), v.ls.dsymp(l + 2)});
  return d;
}

// Bin of a distance, 0 when it does not count.
int32_t bin_of(const AnalyseBins& b, double d) {
  const double t = d * b.drprec;
  if (!(t >= 1.0) || t >= double(b.maxdis)) return 0;
  return int32_t(t);
}

// Half of w in bin n, half in bin n+1.
void spread(Array<double>& h, int32_t n, double w) {
  h(n) += 0.5 * w;
  h(n + 1) += 0.5 * w;
}

[[noreturn]] void bad_item(const char* which, int32_t value, int32_t kind) {
  fatal("(//,' Error : solvent structure, the ',a,' item (',i0,' of kind ',i0,') selects no particle, must stop',//)",
        which, value, kind);
}

// Particle i selected by item (value, kind) in a scan.
bool selected(const SolventView& v, int32_t value, int32_t kind, int32_t i) {
  if (kind == kind_type) return v.st.ntype(i) == value;
  if (kind == kind_elem) return v.st.segn(i) == v.fopt.elemen(1, 1) && v.st.matom(i) > 1;
  return false;
}

// The particles of an item, in increasing order; an item that selects none is the
// particle whose number is its value (a group number for a Gmas centre), which must
// exist.
std::vector<int32_t> item_list(const SolventView& v, int32_t value, int32_t kind, const char* which) {
  if (kind < 0 || value < 0) fatal("(//,' Error : solvent structure, the ',a,' item is not given, must stop',//)", which);
  std::vector<int32_t> l;
  for (int32_t i = 1; i <= v.st.natc; ++i)
    if (selected(v, value, kind, i)) l.push_back(i);
  if (!l.empty()) return l;
  if (kind == kind_gmas || kind == kind_cyli) {
    const auto& g = v.top.nlist_seg_ftor;
    if (!g.allocated() || value < g.lbound(2) || value > g.ubound(2) || value < 1)
      fatal("(//,' Error : solvent structure, segment group ',i0,' is not defined, must stop',//)", value);
    return {value};
  }
  if (value < 1 || value > v.st.natc) bad_item(which, value, kind);
  return {value};
}

// Atoms of segment group g.
std::vector<int32_t> group_atoms(const SolventView& v, int32_t g) {
  const auto& t = v.top.nlist_seg_ftor;
  std::vector<int32_t> a;
  const int32_t n = t(0, g);
  for (int32_t k = 1; k <= n; ++k) a.push_back(t(k, g));
  if (a.empty()) fatal("(//,' Error : solvent structure, segment group ',i0,' has no atom, must stop',//)", g);
  return a;
}

void build_point_lists(const SolventView& v, SolventStructure& s) {
  const auto& na = v.sopt.nanad;
  // Without the distributions switch and without items the angles and the water
  // dipoles run alone.
  s.ncenter.clear(), s.ntarget.clear(), s.nmol.clear();
  if (!v.sopt.canoo && (na(2) < 0 || na(4) < 0)) return;
  s.ncenter = item_list(v, na(1), na(2), "centre");
  s.ntarget = item_list(v, na(3), na(4), "target");
  s.cppp = na(4) == kind_type && na(3) == type_pseudo;
  s.nmol.clear();
  if (s.cppp) return;
  // Each molecule holding a target, once, in the order of the targets.
  std::vector<char> marked(size_t(std::max(v.top.molecule_tot_num, 0)) + 1, 1);
  for (const int32_t j : s.ntarget)
    for (int32_t m = 1; m <= v.top.molecule_tot_num; ++m) {
      if (!marked[size_t(m)]) continue;
      bool holds = false;
      for (int32_t k = v.top.nmolec(m - 1) + 1; k <= v.top.nmolec(m) && !holds; ++k) holds = v.top.molec(k) == j;
      if (holds) {
        s.nmol.push_back(m);
        marked[size_t(m)] = 0;
        break;
      }
    }
}

// The particle of a reference atom of the angle items (a number of the structure file).
int32_t reference_atom(const SolventView& v, int32_t a, int32_t item) {
  if (a < 1 || a > v.st.natr)
    fatal("(//,' Error : angle distribution, reference atom ',i0,' of item ',i0,' outside 1..',i0,', must stop',//)",
          a, item, v.st.natr);
  return v.st.neq(a);
}

void build_angle_lists(const SolventView& v, SolventStructure& s) {
  const auto& nd = v.sopt.ndistri_ang;
  const int32_t a1 = reference_atom(v, nd(1), 1), a2 = reference_atom(v, nd(3), 2), a3 = reference_atom(v, nd(5), 3);
  const int32_t k1 = nd(2), k3 = nd(6);
  const int32_t t1 = v.st.ntype(a1), t2 = v.st.ntype(a2), t3 = v.st.ntype(a3);
  auto by_type = [&](int32_t t, bool on, int32_t single) {
    std::vector<int32_t> l;
    if (on)
      for (int32_t i = 1; i <= v.st.natc; ++i)
        if (v.st.ntype(i) == t) l.push_back(i);
    if (l.empty()) l.push_back(single);
    return l;
  };
  // The first item's kind governs the first two lists, the third item's kind the third.
  s.nang1 = by_type(t1, k1 == kind_type, a1);
  s.nang2 = by_type(t2, k1 == kind_type, a2);
  s.nang3 = by_type(t3, k3 == kind_type, a3);
  s.shared_neighbours = k1 != kind_atom && k1 == k3;
}

// Neighbours of a within rangli: their separation vectors from a, the images included.
struct Neighbour {
  int32_t j;
  Vec r;
};
void neighbours(const SolventView& v, const std::vector<Vec>& shifts, const std::vector<int32_t>& list,
                const Array<double>& xd, int32_t a, double r2max, bool periodic, std::vector<Neighbour>& out) {
  out.clear();
  const Vec xa = pos(xd, a);
  for (const int32_t b : list) {
    Vec s = sub(pos(xd, b), xa);
    if (periodic) s = minimum_image(v.st, s);
    if (b != a && dot(s, s) <= r2max) out.push_back({b, s});
    for (const Vec& d : shifts) {
      const Vec t = {s[0] + d[0], s[1] + d[1], s[2] + d[2]};
      if (dot(t, t) <= r2max) out.push_back({b, t});
    }
  }
}

void angle_distribution(const SolventView& v, const AnalyseBins& b, const std::vector<Vec>& shifts, bool periodic,
                        const Array<double>& xd, SolventStructure& s) {
  const double r2max = v.sopt.rangli * v.sopt.rangli;
  std::vector<Neighbour> first, second;
  for (const int32_t a : s.nang2) {
    neighbours(v, shifts, s.nang1, xd, a, r2max, periodic, first);
    if (!s.shared_neighbours) neighbours(v, shifts, s.nang3, xd, a, r2max, periodic, second);
    const std::vector<Neighbour>& other = s.shared_neighbours ? first : second;
    for (size_t p = 0; p < first.size(); ++p)
      for (size_t q = s.shared_neighbours ? p : 0; q < other.size(); ++q) {
        if (other[q].j == first[p].j) continue;  // a particle and its own image
        const Vec &u = first[p].r, &w = other[q].r;
        const double uw = std::sqrt(dot(u, u) * dot(w, w));
        if (uw == 0.0) continue;  // a neighbour on the central atom: no angle
        // Rounding may put the cosine of a straight or null angle past +-1.
        const double c = std::clamp(dot(u, w) / uw, -1.0, 1.0);
        const double t = std::acos(c) * b.dpreca;
        const int32_t n = int32_t(t);
        if (n >= b.maxdia) {
          s.glin(b.maxdia) += 1.0;
        } else {
          spread(s.glin, n, 1.0);
        }
      }
  }
}

// Centre of mass of a set of atoms; a massless set stops the run.
Vec mass_centre(const SolventView& v, const Array<double>& xd, const std::vector<int32_t>& atoms, int32_t g) {
  Vec c{0.0, 0.0, 0.0};
  double m = 0.0;
  for (const int32_t a : atoms) {
    const double w = v.st.cmatom(a);
    m += w;
    for (int k = 0; k < 3; ++k) c[size_t(k)] += w * xd(3 * a - 2 + k);
  }
  if (m == 0.0) fatal("(//,' Error : solvent structure, segment group ',i0,' has no mass, must stop',//)", g);
  for (double& e : c) e /= m;
  return c;
}

void cylindrical(const SolventView& v, const AnalyseBins& b, bool first, const Array<double>& xd,
                 SolventStructure& s) {
  const auto& na = v.sopt.nanad;
  const int32_t g = na(1);
  if (first || !s.built) {
    s.built = true;
    const auto& t = v.top.nlist_seg_ftor;
    if (!t.allocated() || g < 1 || g < t.lbound(2) || g > t.ubound(2))
      fatal("(//,' Error : solvent structure, segment group ',i0,' is not defined, must stop',//)", g);
    s.ntarget = item_list(v, na(3), na(4), "target");
    s.dlim = v.sopt.dlength_cylindrical * v.sopt.dlength_cylindrical;
  }
  const std::vector<int32_t> atoms = group_atoms(v, g);
  const Vec G = mass_centre(v, xd, atoms, g);
  // Inertia tensor about G, by columns.
  double T[9] = {};
  for (const int32_t a : atoms) {
    const Vec r = sub(pos(xd, a), G);
    const double m = v.st.cmatom(a);
    T[0] += m * (r[1] * r[1] + r[2] * r[2]);
    T[4] += m * (r[2] * r[2] + r[0] * r[0]);
    T[8] += m * (r[0] * r[0] + r[1] * r[1]);
    T[1] -= m * r[0] * r[1];
    T[2] -= m * r[0] * r[2];
    T[5] -= m * r[1] * r[2];
  }
  T[3] = T[1], T[6] = T[2], T[7] = T[5];
  double d[3], e[3];
  tred2(3, d, e, T);
  tqli(3, d, e, T);
  int32_t iu = 0, iv = 0;
  for (int32_t k = 1; k < 3; ++k) {
    if (d[k] < d[iu]) iu = k;
    if (d[k] > d[iv]) iv = k;
  }
  // Three equal moments (a group of one atom): any two axes do.
  if (iv == iu) iv = (iu + 1) % 3;
  auto column = [&](int32_t k) {
    Vec c{T[3 * k], T[3 * k + 1], T[3 * k + 2]};
    const double n = norm(c);
    for (double& x : c) x /= n;
    return c;
  };
  const Vec u = column(iu), w0 = column(iv);
  Vec w{u[1] * w0[2] - u[2] * w0[1], u[2] * w0[0] - u[0] * w0[2], u[0] * w0[1] - u[1] * w0[0]};
  const double nw = norm(w);
  for (double& x : w) x /= nw;
  for (const int32_t j : s.ntarget) {
    const Vec r = sub(pos(xd, j), G);
    const double a = dot(u, r);
    if (a * a > s.dlim) continue;
    const double pv = dot(w0, r), pw = dot(w, r);
    const int32_t n = bin_of(b, std::sqrt(pv * pv + pw * pw));
    if (n > 0) spread(s.gdoo, n, 1.0);
  }
  s.natgr = 1;
}

}  // namespace

void solvent_setup(const AnalyseBins& b, SolventStructure& s) {
  s = SolventStructure{};
  s.gdoo.allocate(Range(b.maxdis));
  s.glh.allocate(Range(b.maxdis));
  s.gmu.allocate(Range(b.maxdis));
  s.nmu.allocate(Range(b.maxdis));
  s.glin.allocate(Range(0, b.maxdia));
}

void water_dipoles(const SolventView& v, const Array<double>& xd, const Array<double>& pm, SolventStructure& s) {
  const int32_t nw = v.grp.nwf - v.grp.nwi + 1;
  if (nw < 1) return;
  double s1 = 0.0, s2 = 0.0, q1 = 0.0, q2 = 0.0;
  Vec M{0.0, 0.0, 0.0};
  for (int32_t w = v.grp.nwi; w <= v.grp.nwf; ++w) {
    Vec mq{0.0, 0.0, 0.0}, mu;
    const int32_t atoms[3] = {v.grp.molh(8 * w - 7), v.grp.molh(8 * w - 6), v.grp.molh(8 * w - 5)};
    for (const int32_t a : atoms)
      for (int k = 0; k < 3; ++k) mq[size_t(k)] += v.st.qq(a) * xd(3 * a - 2 + k);
    // The total dipole: the permanent one and the induced dipoles of the three sites
    // (the hydrogens of a polarizable model carry their own).
    mu = mq;
    for (const int32_t a : atoms)
      for (int k = 0; k < 3; ++k) mu[size_t(k)] += pm(3 * a - 2 + k);
    const double m2 = dot(mu, mu), q = dot(mq, mq);
    s1 += std::sqrt(m2), s2 += m2, q1 += std::sqrt(q), q2 += q;
    for (int k = 0; k < 3; ++k) M[size_t(k)] += mu[size_t(k)];
  }
  WaterDipoleSums& ws = s.water;
  ws.pmoy += s1 / nw, ws.pmoy2 += s2 / nw, ws.pqmoy += q1 / nw, ws.pqmoy2 += q2 / nw;
  ws.pmtot += norm(M), ws.pmtot2 += dot(M, M);
}

void anawat(const SolventView& v, const AnalyseBins& b, bool cb, bool first, const Array<double>& xd,
            const Array<double>& pm, SolventStructure& s, int32_t out) {
  const auto& na = v.sopt.nanad;
  if (na(4) == kind_cyli) {
    io::put(out, "(/,' Cylindrical for target not allowed in anawat, ignoring ',/)");
    return;
  }
  if (na(2) == kind_cyli) {
    cylindrical(v, b, first, xd, s);
    return;
  }
  if (first || !s.built) {
    s.built = true;
    build_point_lists(v, s);
    if (v.sopt.calin) build_angle_lists(v, s);
  }
  const bool periodic = cb;
  const std::vector<Vec> shifts = image_shifts(v, cb);
  if (!s.ncenter.empty()) s.natgr = int64_t(s.ncenter.size());
  s.nclose = 0;
  const bool gmas = na(2) == kind_gmas;
  std::vector<int32_t> gatoms;
  for (const int32_t cen : s.ncenter) {
    Vec c;
    if (gmas) {
      gatoms = group_atoms(v, cen);
      c = {0.0, 0.0, 0.0};
      for (const int32_t a : gatoms)
        for (int k = 0; k < 3; ++k) c[size_t(k)] += xd(3 * a - 2 + k) / double(gatoms.size());
    } else {
      c = pos(xd, cen);
    }
    // One separation under its minimum image and the other shifts: w to its bins.
    // A dipole also counts in nmu, the number of dipoles of its bins; a target counts
    // as a near neighbour within rpop.
    auto count = [&](Vec sep, Array<double>& h, double w, bool images, bool dipole) {
      if (periodic) sep = minimum_image(v.st, sep);
      auto add = [&](double d) {
        if (!dipole && d > 0.0 && d <= v.sopt.rpop) ++s.nclose;
        const int32_t n = bin_of(b, d);
        if (n == 0) return;
        spread(h, n, w);
        if (dipole) spread(s.nmu, n, 1.0);
      };
      add(norm(sep));
      if (!images) return;
      for (const Vec& d : shifts) add(norm(sub(sep, d)));
    };
    for (const int32_t j : s.ntarget) count(sub(c, pos(xd, j)), s.gdoo, 1.0, true, false);
    // The dipole profile: magnitudes shared between the two bins as the counts are,
    // so that gmu/nmu is the mean dipole of a bin.
    if (s.cppp) {
      for (int32_t i = v.st.nato + 1; i <= v.st.natc; ++i) count(sub(c, pos(xd, i)), s.gmu, norm(pos(pm, i)), false, true);
    } else {
      for (const int32_t m : s.nmol) {
        double mass = 0.0, q = 0.0;
        Vec g{0.0, 0.0, 0.0}, mu{0.0, 0.0, 0.0};
        for (int32_t k = v.top.nmolec(m - 1) + 1; k <= v.top.nmolec(m); ++k) {
          const int32_t a = v.top.molec(k);
          mass += v.st.cmatom(a), q += v.st.qq(a);
          for (int c3 = 0; c3 < 3; ++c3) {
            g[size_t(c3)] += v.st.cmatom(a) * xd(3 * a - 2 + c3);
            mu[size_t(c3)] += v.st.qq(a) * xd(3 * a - 2 + c3) + pm(3 * a - 2 + c3);
          }
        }
        // Only a neutral molecule has a dipole independent of the origin.
        if (q != 0.0 || mass == 0.0) continue;
        for (double& e : g) e /= mass;
        count(sub(c, g), s.gmu, norm(mu), true, true);
      }
    }
  }
  if (v.sopt.calin && !s.nang2.empty()) angle_distribution(v, b, shifts, periodic, xd, s);
  water_dipoles(v, xd, pm, s);
}

void anasol(const SolventView& v, const AnalyseBins& b, const Array<double>& xd, const Array<double>& pm,
            Array<double>& gdoo, Array<double>& gmu, int64_t& nref) {
  if (!v.sopt.canoo) return;
  nref = 0;
  const auto& na = v.sopt.nanad;
  const int32_t mode = na(1);
  if (mode < 0) return;
  std::vector<int32_t> centres;
  if (mode == 0) {
    for (int32_t i = v.st.nato + 1; i <= v.st.natc; ++i) centres.push_back(i);
  } else {
    const int32_t n = na(0);
    if (mode > 1 && (n < 0 || n > na.ubound()))
      fatal("(//,' Error : pseudo-particle distribution, ',i0,' centres asked, the list holds ',i0,', must stop',//)", n,
            int32_t(na.ubound()));
    for (int32_t q = 1; q <= n; ++q) {
      const int32_t c = mode > 1 ? na(q) : q;
      if (c < 1 || c > v.st.natc)
        fatal("(//,' Error : pseudo-particle distribution, centre ',i0,' outside 1..',i0,', must stop',//)", c,
              v.st.natc);
      centres.push_back(c);
    }
  }
  const int32_t j0 = v.st.npart_tot(-1) + 1, j1 = v.st.npart_tot(0);
  std::vector<Vec> shifts;
  if (v.st.cboxs)
    for (int32_t l = 1; l <= 3 * v.st.nimag - 2; l += 3) shifts.push_back({v.ls.dsymp(l), v.ls.dsymp(l + 1), v.ls.dsymp(l + 2)});
  for (const int32_t c : centres) {
    const Vec xc = pos(xd, c);
    for (int32_t j = j0; j <= j1; ++j) {
      if (j == c) continue;  // a pseudo-particle with itself
      const double mu = norm(pos(pm, j));
      Vec sep = sub(xc, pos(xd, j));
      if (!v.st.cboxs) {
        const int32_t n = bin_of(b, norm(sep));
        if (n > 0) {
          spread(gdoo, n, 1.0);
          gmu(n) += mu;
        }
        continue;
      }
      sep = minimum_image(v.st, sep);
      for (const Vec& d : shifts) {
        const int32_t n = bin_of(b, norm(sub(sep, d)));
        if (n > 0) {
          spread(gdoo, n, 1.0);
          gmu(n) += mu;
        }
      }
    }
    ++nref;
  }
}

void write_gdi(const std::string& nom3, const AnalyseBins& b, const SolventStructure& s, int32_t niter, double rho,
               bool cylindrical) {
  constexpr double eps0 = std::numeric_limits<double>::epsilon();
  const int32_t u = open_named(nom3, ".gdi", io::Status::unknown, io::Form::formatted);
  io::put(u, "('# distance ',4x,'gdOO',10x,'gOOint ',10x,' gmu ',5x,' densite ',f10.6,' integrant ',f8.4)", rho,
          b.rprec);
  // Counts per centre and frame over the volume of the shell (a cylinder shell of unit
  // length in the cylindrical mode).
  const double dred = 1.0 / (double(niter) * double(s.natgr));
  const double shell = (cylindrical ? 2.0 : 4.0) * constants::pi * b.rprec;
  double integral = 0.0;
  for (int32_t i = 1; i <= b.maxdis; ++i) {
    const double d = i * b.rprec;
    const double c = dred * s.gdoo(i);
    integral += c;
    const double g = c / (shell * (cylindrical ? d : d * d));
    const double mu = cylindrical ? s.gmu(i) : constants::debye * s.gmu(i) / (s.nmu(i) + eps0);
    io::put(u, "(f8.3,2x,20(f18.12,2x))", d, g, integral, mu);
  }
  io::close(u);
}

void write_gda(const std::string& nom3, const AnalyseBins& b, const SolventStructure& s, int32_t niter) {
  const int32_t u = open_named(nom3, ".gda", io::Status::unknown, io::Form::formatted);
  io::put(u, "('# Angle ',6x,' glin ')");
  const double dred = 1.0 / (double(niter) * double(s.natgr));
  for (int32_t i = 0; i <= b.maxdia; ++i) io::put(u, "(f8.3,2x,f16.4)", i / 10.0, dred * s.glin(i));
  io::close(u);
}

}  // namespace quendar
