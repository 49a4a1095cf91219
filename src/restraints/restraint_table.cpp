// Restraint table from the restraint lines, and the energy map: kinds 1 droplet-
// centre distance, 2 centre distance, 3 angle (vertex second), 4 torsion
// (unsigned); references in Å or radians, force constants per Å² or rad².
#include "restraints/restraint_table.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "geometry/inertia.hpp"
#include "input/constraint_options.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "restraints/restraint_geometry.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

using constants::dpir;
using constants::pi;

// Must equal the number of values in the list of store_map_row and of energy labels in
// write_energy_map; the row width is computed from it.
constexpr int32_t map_values = 12;  // energy values of a map row

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Fields 0 to 3 hold atom numbers, or "backbone" in field 0 with its kind letter in field 4. Field
// 5 is the first constant. The later ones depend on the kind: field 6 is a second constant, a
// reference or an axis factor.
const std::string& field(const ConstraintOptions& copt, int32_t f, int32_t line) {
  return copt.aftor(f, line);
}

bool present(const ConstraintOptions& copt, int32_t f, int32_t line) {
  return !blank(field(copt, f, line));
}

// An unreadable field is refused with the line it stands on.
[[noreturn]] void unreadable(int32_t line, const std::string& text) {
  fatal("(//,' Erreur vphipsi : champ illisible ligne ',i0,' : ',a,//)", line, trim(text));
}

// A blank field gives 0, which the set-up reads as "no atom"; this is how the number of atoms on a
// line decides the kind of restraint. A number beyond the 32-bit range is refused instead of being
// cut.
int32_t int_field(const ConstraintOptions& copt, int32_t f, int32_t line) {
  const std::string& s = field(copt, f, line);
  if (blank(s)) return 0;
  int64_t v = 0;
  if (!io::try_int(trim(s), v) || v < -2147483647 || v > 2147483647) unreadable(line, s);
  return static_cast<int32_t>(v);
}

// Has no default for a blank field, so callers ask present first.
double real_field(const ConstraintOptions& copt, int32_t f, int32_t line) {
  const std::string& s = field(copt, f, line);
  double v = 0.0;
  if (!io::try_real(trim(s), v)) unreadable(line, s);
  return v;
}

[[noreturn]] void no_constant() {
  fatal("(//' Erreur vphipsi : constante de contrainte harmonique non precisee ',//)");
}

// Called with the number the next entry would get, before it is written: the last place of the
// table is still accepted.
void check_count(int32_t j) {
  if (j > max_restraints)
    fatal("(//,' Erreur vphipsi : nombre de contrainte trop grand ,',2(i8,1x),//)", j,
          max_restraints);
}

// The coordinates of atom a are at places 3a-2 to 3a: atom 4 has 10, 11 and 12.
const double* pos(const Array<double>& x, int32_t a) { return x.base() + 3 * a - 2; }

// Plain average of the positions of the listed atoms.
void average(const Array<double>& x, const int32_t* atoms, int32_t n, double c[3]) {
  c[0] = c[1] = c[2] = 0.0;
  for (int32_t k = 0; k < n; ++k)
    for (int d = 0; d < 3; ++d) c[d] += pos(x, atoms[k])[d];
  for (int d = 0; d < 3; ++d) c[d] /= n;
}

// Angle at b between the points p and c, radians.
double angle_at(const double* p, const double* b, const double* c) {
  double u[3], v[3];
  for (int d = 0; d < 3; ++d) {
    u[d] = p[d] - b[d];
    v[d] = c[d] - b[d];
  }
  const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  double ct = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / std::sqrt(uu * vv);
  // Keeps rounding from taking the cosine of a straight or zero angle outside the range of acos.
  ct = std::clamp(ct, -1.0, 1.0);
  return std::acos(ct);
}

// Centre of the oxygens of the water groups.
void water_centre(const GroupState& grp, const Array<double>& x, double c[3]) {
  c[0] = c[1] = c[2] = 0.0;
  const int32_t n = grp.nwf - grp.nwi + 1;
  for (int32_t g = grp.nwi; g <= grp.nwf; ++g) {
    // When local_molh is allocated it gives the place of group g in molh; otherwise g is that
    // place itself.
    const int32_t k = grp.local_molh.allocated() ? grp.local_molh(g) : g;
    // Each group has eight places in molh and its first is used here: group 3 starts at place 17.
    const double* o = pos(x, grp.molh(8 * k - 7));
    for (int d = 0; d < 3; ++d) c[d] += o[d];
  }
  for (int d = 0; d < 3; ++d) c[d] /= n;
}

}  // namespace

// Works in two passes. The first turns each line into table entries with atoms and constants, and
// notes a given reference in shift; the second fills in the references, measured at x where none
// was given. Here i counts lines and j entries, and they part after a backbone line, which can
// yield many entries. The returned values are those to report, one per entry, in Å or degrees,
// while the table holds Å and radians.
std::vector<double> restraint_setup(ConstraintOptions& copt, RunState& run, RestraintTables& rt,
                                    RestraintRun& rr, const StructureState& st,
                                    const Topology& top, const GroupState& grp,
                                    const FileOptions& fopt, const Array<double>& x) {
  // Entries of an earlier call are wiped, so that unused places have kind 0.
  for (int32_t j = 1; j <= max_restraints; ++j)
    for (int32_t r = 0; r <= 4; ++r) rt.nctor(r, j) = 0;
  int32_t j = 0;
  // A backbone line changes mctor below, so each call starts again from the initial count.
  copt.mctor = copt.mctor_init;
  foptaf(copt);
  run.cbackbone = false;
  // no_reference marks an entry whose line gives no reference.
  std::vector<double> shift(std::max<int32_t>(copt.mctor, 1), no_reference);
  rr.axe_cons.allocate(Range(1, 3), Range(1, std::max<int32_t>(copt.mctor, 1)));
  // A factor of 1 on each axis is the default; a droplet-centre line may replace them one by one.
  rr.axe_cons.fill(1.0);
  rr.ncom_droplet.allocate(Range(1, 2), Range(1, max_restraints));

  // Kept apart because the backbone branch changes mctor while the lines are being read.
  const int32_t nlines = copt.mctor;
  for (int32_t i = 1; i <= nlines; ++i) {
    if (trim(field(copt, 0, i)) == "backbone") {
      run.cbackbone = true;
      const char kind = field(copt, 4, i)[0];
      const int32_t first = j + 1;
      for (int32_t t = 1; t <= top.ntor(1); ++t) {
        const int32_t a = st.mtor(1, t), b = st.mtor(2, t), c = st.mtor(3, t), d = st.mtor(4, t);
        const auto cn = [&](int32_t m) { return st.apdb(m) == " C  " || st.apdb(m) == " N  "; };
        const auto heavy = [&](int32_t m) { return st.matom(m) != 1 && st.matom(m) != 16; };
        // Picks torsions that run from a C or N through CA and CB to an atom whose matom is
        // neither 1 nor 16, in either direction. The two tests need CA at different places, so at
        // most one holds and a torsion is entered once.
        const int32_t adds = (cn(a) && st.apdb(b) == " CA " && st.apdb(c) == " CB " && heavy(d)) +
                             (cn(d) && st.apdb(c) == " CA " && st.apdb(b) == " CB " && heavy(a));
        for (int32_t n = 0; n < adds; ++n) {
          check_count(j + 1);
          ++j;
          rt.nctor(0, j) = 4;
          rt.nctor(1, j) = a;
          rt.nctor(2, j) = b;
          rt.nctor(3, j) = c;
          rt.nctor(4, j) = d;
        }
      }
      const int32_t nb = j - first + 1;
      // The line was already counted as one restraint, so only the excess is added: 20 torsions
      // raise the count by 19.
      copt.mctora += nb - 1;
      copt.mctor = copt.mctora;
      // The bounds are cumulative: entries up to mctorf are of kind F, those up to mctorr of kind
      // R, those up to mctora of kind A. Hence F entries move the first two bounds as well, R
      // entries only the second, and A entries neither. F needs one constant, A two, and R reads
      // none.
      if (kind == 'F') {
        copt.mctorf += nb - 1;
        copt.mctorr += nb - 1;
        if (!present(copt, 5, i)) no_constant();
        const double k = real_field(copt, 5, i);
        for (int32_t e = first; e <= j; ++e) rt.ocmeg(2, e) = k;
      } else if (kind == 'R') {
        copt.mctorr += nb - 1;
      } else if (kind == 'A') {
        if (!present(copt, 5, i) || !present(copt, 6, i)) no_constant();
        const double a5 = real_field(copt, 5, i), a6 = real_field(copt, 6, i);
        for (int32_t e = first; e <= j; ++e) {
          rt.ocmeg(2, e) = a5;
          rt.ocmeg(3, e) = a6;
        }
      }
      continue;
    }
    check_count(j + 1);
    ++j;
    int32_t ma = int_field(copt, 0, i), mb = int_field(copt, 1, i);
    const int32_t mc = int_field(copt, 2, i), md = int_field(copt, 3, i);
    // Only the upper end is tested here; negative numbers are judged below, once the kind of the
    // line is known.
    if (std::max({ma, mb, mc, md}) > st.natc)
      fatal("(//' Erreur vphipsi : atome en contrainte harmonique trop eleve ',//)");
    // Only the first atom of an angle may be negative: it then names the centre of
    // the water oxygens. Any other negative number has no atom.
    const bool angle = ma != 0 && mb != 0 && mc != 0 && md == 0;
    if (mb < 0 || mc < 0 || md < 0 || (ma < 0 && !angle))
      fatal("(//' Erreur vphipsi : numero d''atome negatif ligne ',i0,//)", i);
    // Outside a backbone line the kind follows from the place of the entry among the bounds: the
    // first mctorf need one constant, those after mctorr two, and those between take none from the
    // line.
    if (j <= copt.mctorf) {
      if (!present(copt, 5, i)) no_constant();
      rt.ocmeg(2, j) = real_field(copt, 5, i);
    }
    if (j > copt.mctorr && j <= copt.mctora) {
      if (!present(copt, 5, i) || !present(copt, 6, i)) no_constant();
      rt.ocmeg(2, j) = real_field(copt, 5, i);
      rt.ocmeg(3, j) = real_field(copt, 6, i);
    }
    // With either of the first two numbers missing, the entry is a droplet-centre distance. A 0 as
    // first atom is kept and tells droplet_molecules to look for two molecules instead of the
    // molecule of one atom.
    if (ma == 0 || mb == 0) {
      rt.nctor(0, j) = 1;
      rt.nctor(1, j) = ma == 0 ? 0 : st.neq(ma);
      run.cftor_short = st.cboxs;
      for (int32_t c = 1; c <= 3; ++c)
        if (present(copt, 5 + c, i)) rr.axe_cons(c, j) = real_field(copt, 5 + c, i);
      // The axis factors occupy fields 6 to 8 in this kind, so its reference stands in field 9 and
      // not in field 6.
      if (present(copt, 9, i)) shift[j - 1] = real_field(copt, 9, i);
      continue;
    }
    // From here on 0 stands for the centre of the water oxygens; the second pass tests for it in
    // place 1 of an angle.
    if (ma < 0) ma = 0;
    if (mc == 0) {
      rt.nctor(0, j) = 2;
      // Without cftor_on_atoms the numbers are not passed through neq, and the distance is
      // measured between the averages of two atom lists.
      rt.nctor(1, j) = copt.cftor_on_atoms ? st.neq(ma) : ma;
      rt.nctor(2, j) = copt.cftor_on_atoms ? st.neq(mb) : mb;
    } else if (md == 0) {
      rt.nctor(0, j) = 3;
      rt.nctor(1, j) = st.neq(ma);
      rt.nctor(2, j) = st.neq(mb);
      rt.nctor(3, j) = st.neq(mc);
    } else {
      rt.nctor(0, j) = 4;
      rt.nctor(1, j) = st.neq(ma);
      rt.nctor(2, j) = st.neq(mb);
      rt.nctor(3, j) = st.neq(mc);
      rt.nctor(4, j) = st.neq(md);
    }
    if (present(copt, 6, i)) {
      // Kept as written, in Å for a distance and in degrees for an angle or torsion; the second
      // pass converts it.
      shift[j - 1] = real_field(copt, 6, i);
      // The torsion is measured without a sign: a reference outside [0, 180]
      // degrees could never be reached.
      if (rt.nctor(0, j) == 4 && (shift[j - 1] < 0.0 || shift[j - 1] > 180.0))
        fatal("(//,' Erreur vphipsi : reference de torsion hors de [0,180] degres ligne ',i0,//)",
              i);
    }
  }

  // References, reported values and the molecules of the droplet-centre entries.
  const int32_t mctor = copt.mctor;
  std::vector<double> oloc(std::max<int32_t>(mctor, 0), 0.0);
  // Needs the finished entries, as it goes by their kind and first atom.
  droplet_molecules(copt, rt, rr, st, top, fopt);
  for (int32_t e = 1; e <= mctor; ++e) {
    const int32_t kind = rt.nctor(0, e);
    if (copt.crattle)
      for (int32_t r = 1; r <= 4; ++r) {
        const int32_t a = rt.nctor(r, e);
        if (a > 0 && a <= st.nato && st.matom(a) == 1)
          fatal("(//,' Error vphipsi : using rattle and a constrained hydrogen atom, must stop ',//)");
      }
    const double sh = shift[e - 1];
    if (kind == 2) {
      double ref = sh;
      if (sh == no_reference) {
        double c1[3], c2[3];
        if (copt.cftor_on_atoms) {
          for (int d = 0; d < 3; ++d) {
            c1[d] = pos(x, rt.nctor(1, e))[d];
            c2[d] = pos(x, rt.nctor(2, e))[d];
          }
        } else {
          average(x, &top.nlist_seg_ftor(1, 1), top.nlist_seg_ftor(0, 1), c1);
          average(x, &top.nlist_seg_ftor(1, 2), top.nlist_seg_ftor(0, 2), c2);
        }
        ref = std::sqrt((c1[0] - c2[0]) * (c1[0] - c2[0]) + (c1[1] - c2[1]) * (c1[1] - c2[1]) +
                        (c1[2] - c2[2]) * (c1[2] - c2[2]));
      }
      rt.ocmeg(1, e) = ref;
      // Reported to four decimals, while the table keeps the full value: 3.14159 is reported as
      // 3.1416.
      oloc[e - 1] = std::nearbyint(ref * 10000.0) / 10000.0;
    } else if (kind == 1) {
      oloc[e - 1] = 0.0;
      // Nothing is measured for this kind: when field 9 is blank, no_reference itself goes into
      // the table, and the reported value is 0.
      rt.ocmeg(1, e) = sh;
    } else if (kind == 3) {
      double deg = 0.0;
      if (sh == no_reference) {
        double pw[3];
        const double* p0 = nullptr;
        if (rt.nctor(1, e) == 0) {
          if (fopt.work != WorkType::tra)
            fatal("(//,' Error vphipsi : not allowed when not analyzing a trajectory ',//)");
          // An empty range of water groups would leave the average without a divisor.
          if (grp.nwf == 0 || grp.nwf < grp.nwi)
            fatal("(//,' Error vphipsi : no water molecule, must stop',//)");
          water_centre(grp, x, pw);
          p0 = pw;
        } else {
          p0 = pos(x, rt.nctor(1, e));
        }
        double th = angle_at(p0, pos(x, rt.nctor(2, e)), pos(x, rt.nctor(3, e)));
        rt.ocmeg(1, e) = th;
        deg = std::nearbyint(th * dpir);
        // The test is on the rounded angle: 150.4 becomes 150 and stays, 150.6 becomes 151 and is
        // moved.
        if (deg > 150.0) {
          // A near-linear angle is restrained at its other end.
          std::swap(rt.nctor(2, e), rt.nctor(3, e));
          th = angle_at(p0, pos(x, rt.nctor(2, e)), pos(x, rt.nctor(3, e)));
          rt.ocmeg(1, e) = th;
          deg = std::nearbyint(th * dpir);
        }
      } else {
        // A given angle is converted to radians and keeps its vertex whatever its size: 90 degrees
        // is stored as 1.5708.
        rt.ocmeg(1, e) = sh * pi / 180.0;
        deg = std::nearbyint(rt.ocmeg(1, e) * dpir);
      }
      oloc[e - 1] = std::fabs(deg);
    } else if (kind == 4) {
      if (sh == no_reference) {
        const int32_t ia = rt.nctor(1, e), ib = rt.nctor(2, e), ic = rt.nctor(3, e),
                      id = rt.nctor(4, e);
        double phi = 0.0, sgn = 0.0;
        torsion_angle(pos(x, ia), pos(x, ib), pos(x, ic), pos(x, id), phi, sgn);
        // The table gets the angle without its sign and only the report carries it: 1.0472 with
        // sign -1 is stored as 1.0472 and reported as -60.
        rt.ocmeg(1, e) = phi;
        oloc[e - 1] = std::nearbyint(sgn * phi * dpir);
      } else {
        rt.ocmeg(1, e) = sh * pi / 180.0;
        oloc[e - 1] = rt.ocmeg(1, e) * dpir;
      }
    }
  }
  // Stays false only if the shift of every entry is exactly 0.
  run.cftor_shift = false;
  for (int32_t e = 1; e <= mctor; ++e)
    if (shift[e - 1] != 0.0) run.cftor_shift = true;
  return oloc;
}

void store_map_row(const ConstraintOptions& copt, const EnergyComponents& en,
                   const GeometryState& geo, const FileOptions& fopt, RestraintRun& rr,
                   const std::vector<double>& oloc, double etot) {
  const int64_t width = copt.mctor + map_values;
  // Rows lie end to end and nstruct is still the number of rows stored before this one. With 3
  // entries a row has 15 values, so the third starts after place 30 and fills 31 to 45.
  const int64_t start = static_cast<int64_t>(rr.nstruct) * width;
  // Rows are kept for the whole run; the table grows when option files of later
  // structures add entries.
  const int64_t need = start + width;
  const int64_t have = rr.erel.allocated() ? rr.erel.size() : 0;
  if (need > have) {
    // The first allocation foresees a row of the greatest width for each file; later ones at least
    // double the table, so copying stays rare.
    const int64_t cap = std::max<int64_t>(need, static_cast<int64_t>(std::max(fopt.nfile, 1)) *
                                                    (max_restraints + map_values));
    Array<double> grown(Range(1, std::max(cap, 2 * have)));
    for (int64_t k = 1; k <= have; ++k) grown(k) = rr.erel(k);
    rr.erel = std::move(grown);
  }
  ++rr.nstruct;
  int64_t r = start;
  // The first mctorf entries come before the energies and the others after them, so the leading
  // columns match the ksi labels of the map.
  for (int32_t e = 1; e <= copt.mctorf; ++e) rr.erel(++r) = oloc[e - 1];
  for (double v : {etot, en.erep, en.eqq, en.epol, en.ephob, en.elh, en.eitot, en.ebond, en.eang,
                   en.etor, en.etimp, geo.vddyn * 4.8})
    rr.erel(++r) = v;
  for (int32_t e = copt.mctorf + 1; e <= copt.mctor; ++e) rr.erel(++r) = oloc[e - 1];
}

void write_energy_map(const ConstraintOptions& copt, const FileOptions& fopt,
                      const RestraintRun& rr) {
  std::string name = "quendar.map";
  // nomfic is given the length 1024, so the name is padded with blanks to that size and trimmed
  // again on opening.
  name.resize(1024, ' ');
  nomfic(1024, fopt.nomrep, name);
  int32_t unit = 0;
  nficout(10, unit);
  if (io::open(unit, trim(name), io::Status::replace) != 0)
    fatal("(//,' Erreur ouverture fichier ',a,//)", trim(name));
  // The labels are cut to the 1024 characters of the header, and its a120 format writes only the
  // first 120 of them.
  std::string head(1024, ' ');
  std::string labels = " ";
  for (int32_t k = 1; k <= copt.mctorf && labels.size() < head.size(); ++k)
    labels += "ksi" + std::to_string(k) + " ";
  labels += "DE_hovik Erep Eqq Epol Edisp Elh Eitot Ebond Eang Etor Etimp dipole ";
  head.replace(0, std::min(labels.size(), head.size()), labels.substr(0, head.size()));
  io::put(unit, "(a120)", head);
  const int64_t width = copt.mctor + map_values;
  for (int32_t s = 0; s < rr.nstruct; ++s) {
    std::vector<double> row(static_cast<size_t>(width));
    for (int64_t v = 0; v < width; ++v) row[v] = rr.erel(s * width + v + 1);
    // The format holds 20 values per line, so a longer row goes on in the next: 20 entries with
    // the 12 energies take lines of 20 and 12.
    io::put(unit, "(20(1x,f12.4))", row);
  }
  io::close(unit);
}

TorsionMapRecords torsion_map_records(const Themes& t) {
  return {t.copt, t.run, t.rt, t.rr, t.st, t.top, t.grp, t.fopt, t.geo, t.dip, t.en};
}

// With cflag1 the table is set up for the structure x, and cflag2 also stores its row of the map;
// without cflag1 the rows gathered so far are written out. A backbone line sets cbackbone during
// the set-up, so later calls return at once and no map is written.
void vphipsi(const TorsionMapRecords& t, bool cflag1, bool cflag2, Array<double>& x, double etot) {
  if (!t.copt.cftor || t.run.cbackbone) return;
  if (!cflag1) {
    write_energy_map(t.copt, t.fopt, t.rr);
    return;
  }
  const std::vector<double> oloc = restraint_setup(t.copt, t.run, t.rt, t.rr, t.st, t.top, t.grp, t.fopt, x);
  // cbackbone is tested again because the set-up just above may have set it.
  if (cflag2 && !t.run.cbackbone) {
    // Comes before the row is stored, since the row includes the dipole value held in geo.
    system_dipole(t.st, t.st, t.geo, false, x, t.dip.p1);
    store_map_row(t.copt, t.en, t.geo, t.fopt, t.rr, oloc, etot);
  }
}

}  // namespace quendar
