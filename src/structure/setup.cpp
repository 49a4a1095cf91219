// The set-up driver: turns a structure that has been read into one ready for
// energy evaluation, calling the topology builders, force-field readers, group
// perception, option checks, box, Ewald, constraint set-up in order, the alchemical
// set-up at its place.
#include "structure/setup.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/padding.hpp"
#include "base/utilities.hpp"
#include "ewald/defper.hpp"
#include "fmm/long_range.hpp"
#include "forcefield/atom_types.hpp"
#include "forcefield/bonded_params.hpp"
#include "forcefield/groups_hbond.hpp"
#include "forcefield/groups_special.hpp"
#include "forcefield/hbond_params.hpp"
#include "forcefield/pair_params.hpp"
#include "forcefield/scaled_charges.hpp"
#include "forcefield/site_lists.hpp"
#include "forcefield/stretch_torsion.hpp"
#include "geometry/inertia.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "input/coherence.hpp"
#include "lists/box.hpp"
#include "restraints/constraints.hpp"
#include "restraints/restrained_classes.hpp"
#include "restraints/restraint_table.hpp"
#include "state/partage.hpp"
#include "structure/centre_order.hpp"
#include "structure/messages.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

// Two atoms closer than this that neither a bond nor an angle joins are an input
// error: the repulsion, Coulomb and dispersion between them grow past any field of
// the listing, and no such pair is a molecule. A pseudo-particle, a whole solvent
// molecule, is held at the same distance from every solute atom: its 24-6 pair term
// with the atom passes any field well before that.
constexpr double min_contact = 0.5;  // Å

// Points hashed into cubes of min_contact, so that a search for the points nearer
// than min_contact to a place costs in proportion to the points, whatever the extent.
class ContactCubes {
 public:
  explicit ContactCubes(size_t n) { cubes_.reserve(n); }

  void add(int32_t i, const double* r) { cubes_[key(cube(r[0]), cube(r[1]), cube(r[2]))].push_back(i); }

  // Calls f(j) for every point j added in the 27 cubes around r.
  template <class F>
  void around(const double* r, F&& f) const {
    const int64_t c[3] = {cube(r[0]), cube(r[1]), cube(r[2])};
    for (int64_t a = -1; a <= 1; ++a)
      for (int64_t b = -1; b <= 1; ++b)
        for (int64_t d = -1; d <= 1; ++d) {
          const auto it = cubes_.find(key(c[0] + a, c[1] + b, c[2] + d));
          if (it == cubes_.end()) continue;
          for (int32_t j : it->second) f(j);
        }
  }

 private:
  static int64_t cube(double v) { return static_cast<int64_t>(std::floor(v / min_contact)); }
  static uint64_t key(int64_t a, int64_t b, int64_t c) {
    return static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full ^
           static_cast<uint64_t>(c) * 0x165667B19E3779F9ull;
  }
  std::unordered_map<uint64_t, std::vector<int32_t>> cubes_;
};

bool finite_place(const double* r) { return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]); }

double apart(const double* r, const double* q) {
  return std::sqrt((r[0] - q[0]) * (r[0] - q[0]) + (r[1] - q[1]) * (r[1] - q[1]) + (r[2] - q[2]) * (r[2] - q[2]));
}

// The record name of centre i, without its padding.
std::string record_name(const StructureState& st, int32_t i) {
  const std::string t = trim(st.apdb(i));
  const size_t a = t.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : t.substr(a);
}

}  // namespace

// The atoms before first are only hashed, so that their pairs among themselves are
// not searched again.
void check_contacts(const ConnectivityState& con, const StructureState& st, const Array<double>& x,
                    int32_t first, int32_t last) {
  const int32_t n = last;
  if (n < 2 || first > n) return;
  std::vector<std::vector<int32_t>> bonded(static_cast<size_t>(n) + 1);
  for (int32_t b = 1; b <= con.nbond; ++b) {
    const int32_t i = con.mbond(1, b), j = con.mbond(2, b);
    if (i < 1 || j < 1 || i > n || j > n) continue;
    bonded[static_cast<size_t>(i)].push_back(j);
    bonded[static_cast<size_t>(j)].push_back(i);
  }
  auto joined = [&](int32_t i, int32_t j) {
    for (int32_t k : bonded[static_cast<size_t>(i)]) {
      if (k == j) return true;
      for (int32_t l : bonded[static_cast<size_t>(k)])
        if (l == j) return true;
    }
    return false;
  };
  ContactCubes cubes(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    const double* r = &x(3 * i - 2);
    if (!finite_place(r)) continue;
    if (i >= first)
      cubes.around(r, [&](int32_t j) {
        const double dist = apart(r, &x(3 * j - 2));
        if (dist < min_contact && !joined(i, j))
          fatal("(//,' Error : atoms ',i0,' (',a,') and ',i0,' (',a,') are ',f7.4,' A apart, nearer than ',"
                "f3.1,' A with no bond or angle between them, must stop',//)",
                j, record_name(st, j), i, record_name(st, i), dist, min_contact);
      });
    cubes.add(i, r);
  }
}

// The pseudo-particle term sees an atom's soft-core width as well: the distance
// checked is sqrt(r^2 + w) with the atom's squared width w, so that a dummy atom of
// an alchemical end, which the solvent may cover, is never a contact.
void check_solvent_contacts(const RunState& run, const StructureState& st, const Array<double>& x) {
  const int32_t nato = st.nato, last = std::min(st.natr, st.natc);
  if (nato < 1 || last <= nato) return;
  const bool soft = st.rvwalc2.allocated() && st.rvwalc2.ubound() >= nato;
  ContactCubes cubes(static_cast<size_t>(nato));
  for (int32_t j = 1; j <= nato; ++j)
    if (finite_place(&x(3 * j - 2))) cubes.add(j, &x(3 * j - 2));
  for (int32_t i = nato + 1; i <= last; ++i) {
    const double* r = &x(3 * i - 2);
    if (!finite_place(r)) continue;
    cubes.around(r, [&](int32_t j) {
      const double dist = apart(r, &x(3 * j - 2));
      const double seen = soft ? std::sqrt(dist * dist + st.rvwalc2(j)) : dist;
      if (seen < min_contact)
        fatal("(//,' Error : the structure ',a,' has its pseudo-particle ',i0,' (',a,') ',f7.4,' A from atom ',"
              "i0,' (',a,'), nearer than ',f3.1,' A, must stop',//)",
              trimmed(run.nom3), i, record_name(st, i), dist, j, record_name(st, j), min_contact);
    });
  }
}

StructureReadView reader_view(const Themes& t) {
  return {t.fopt, t.eopt, t.dopt, t.mopt, t.copt, t.sel, t.topt, t.sopt, t.aopt,
          t.run, t.st, t.top, t.ff, t.grp, t.ls, t.pol, t.st, t.dyn};
}

void defpar(Partage& p, bool cflag, int32_t& nfic, Array<double>& x, SetupStep alchemy) {
  Themes t(p);
  // The counter-ions stand at their start places here; they are checked where the
  // placement after the set-up puts them.
  const int32_t nion = p.cancio ? counter_ions_for(p.qtot) : 0;
  check_contacts(t.con, t.st, x, 1, p.nato - nion);
  // The sites the ions leave are checked after the placement; an alchemical run sets
  // the soft cores that let the solvent cover a vanishing solute window by window.
  if (!p.cancio && !p.calch) check_solvent_contacts(t.run, t.st, x);
  readty(t.fopt, t.st, t.ff, false);
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  deflh(t.fopt, t.aopt, t.st, t.top, t.ff, t.grp, x);
  // The restraint table is set up before the molecules so that atoms joined by a
  // harmonic distance restraint of this structure (not of the previous one) form
  // one molecule; the centre of mass it may refer to comes first.
  const int32_t natc = p.natc;
  inertie(t.mopt, t.en, t.st, t.geo, true, 1, natc, 3 * natc, p.cmatom, x);
  if (p.cftor) {
    double etot = 0.0;
    vphipsi(torsion_map_records(Themes(p)), true, false, x, etot);
  }
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  defgs(t.fopt, t.eopt, t.repopt, t.aopt, t.st, t.top, t.ff, t.grp, x);
  defimp(t.fopt, t.aopt, t.st, t.st, t.ff, t.grp, t.st, t.top);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
  readtc(t.fopt, t.grp, t.ff, false);
  CharmmFrame charmm;
  readkb(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.ff, t.ff, charmm, false);
  readkt(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.top, t.ff, t.ff, charmm, false);
  readvt(t.aopt, t.st, t.top, t.ff, charmm, false);
  nfic = charmm.unit;
  if (p.csttor) defst(t.eopt, t.fopt, t.st, t.top, t.ff);
  ralpha(t.dopt, t.ff, t.st, t.ff, t.ls);
  nbat(t.eopt, t.cnt, t.arr, t.con, t.ff, t.ff, t.grp, t.top, x);
  // A periodic structure runs under Ewald whatever the long-range option (the option
  // checks below switch the group multipoles off): no groups to build.
  if (p.cfmm_new && !p.cbox) extract_molh_fmm(p.stdout_mult_file, t.cnt, t.arr, t.con, t.ff, t.run, t.grp, t.gm);
  coherence(p.stdout_mult_file,
            {t.fopt, t.eopt, t.dopt, t.mopt, t.dyopt, t.copt, t.topt, t.sopt, t.aopt, t.repopt, t.amdopt, t.run,
             t.st, t.top, t.chk, t.rt, t.ff, t.grp, t.ls, t.dyn},
            cflag, x);
  if (p.modlong == LongRange::groups) check_fmm_new(t.eopt, t.chk);
  defmur(BoxView(t), x);
  defper(p.stdout_mult_file, t.eopt, t.run, t.st, t.en, cflag);
  if (p.cbox) defadj(t.run, t.st, t.grp, t.top);
  defrat_new(t.copt, t.cs, t.st, t.grp, t.top, t.ff, t.ff, t.eopt, t.rt, x);
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  alchemy(t, x);
  defcon(t.copt, t.aopt, t.st, t.top, t.fopt, t.run, t.dyopt, true, p.stdout_mult_file, x);
  // The ghost sites' bonds and angles without a force constant leave the tables, now that
  // the parameters are read and the constraints set up.
  if (p.cghost_atom) compact_ghost_bonds(t.aopt, t.con, t.top, t.bp);
  update_common_properties();

  const int32_t v = p.n_vec_length;
  p.rvwalc1_full.deallocate();
  p.rvwalc1_full.allocate(Range(1, pad_length(p.nnate, v)));
  p.mono.deallocate();
  p.nmetal.deallocate();
}

}  // namespace quendar
