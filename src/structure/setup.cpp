// The set-up driver: turns a structure that has been read into one ready for
// energy evaluation, calling the topology builders, force-field readers, group
// perception, option checks, box, Ewald, constraint and alchemical set-up in order.
#include "structure/setup.hpp"

#include <cmath>
#include <cstdint>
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
#include "freeenergy/palchem.hpp"
#include "geometry/inertia.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "input/coherence.hpp"
#include "lists/box.hpp"
#include "restraints/constraints.hpp"
#include "restraints/restrained_classes.hpp"
#include "restraints/restraint_table.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

// Two atoms closer than this that neither a bond nor an angle joins are an input
// error: the repulsion, Coulomb and dispersion between them grow past any field of
// the listing, and no such pair is a molecule.
constexpr double min_contact = 0.5;  // Å

}  // namespace

// The atoms are hashed into cubes of min_contact, so that the search costs in
// proportion to the atoms, whatever the extent; the atoms before first are only
// hashed, so that their pairs among themselves are not searched again.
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
  auto name = [&](int32_t i) {
    const std::string t = trim(st.apdb(i));
    const size_t a = t.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : t.substr(a);
  };
  auto cube = [](double v) { return static_cast<int64_t>(std::floor(v / min_contact)); };
  auto key = [](int64_t a, int64_t b, int64_t c) {
    return static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full ^
           static_cast<uint64_t>(c) * 0x165667B19E3779F9ull;
  };
  std::unordered_map<uint64_t, std::vector<int32_t>> cubes;
  cubes.reserve(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    const double* r = &x(3 * i - 2);
    if (!(std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]))) continue;
    const int64_t c[3] = {cube(r[0]), cube(r[1]), cube(r[2])};
    for (int64_t a = -1; a <= 1 && i >= first; ++a)
      for (int64_t b = -1; b <= 1; ++b)
        for (int64_t d = -1; d <= 1; ++d) {
          const auto it = cubes.find(key(c[0] + a, c[1] + b, c[2] + d));
          if (it == cubes.end()) continue;
          for (int32_t j : it->second) {
            const double* q = &x(3 * j - 2);
            const double dist = std::sqrt((r[0] - q[0]) * (r[0] - q[0]) + (r[1] - q[1]) * (r[1] - q[1]) +
                                          (r[2] - q[2]) * (r[2] - q[2]));
            if (dist < min_contact && !joined(i, j))
              fatal("(//,' Error : atoms ',i0,' (',a,') and ',i0,' (',a,') are ',f7.4,' A apart, nearer than ',"
                    "f3.1,' A with no bond or angle between them, must stop',//)",
                    j, name(j), i, name(i), dist, min_contact);
          }
        }
    cubes[key(c[0], c[1], c[2])].push_back(i);
  }
}

StructureReadView reader_view(const Themes& t) {
  return {t.fopt, t.eopt, t.dopt, t.mopt, t.copt, t.sel, t.topt, t.sopt, t.aopt,
          t.run, t.st, t.top, t.ff, t.grp, t.ls, t.pol, t.st, t.dyn};
}

void defpar(Partage& p, bool cflag, int32_t& nfic, Array<double>& x) {
  Themes t(p);
  // The counter-ions stand at their start places here; they are checked where the
  // placement after the set-up puts them.
  const int32_t nion = p.cancio ? static_cast<int32_t>(std::lround(std::abs(p.qtot))) : 0;
  check_contacts(t.con, t.st, x, 1, p.nato - nion);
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
    vphipsi(p, true, false, x, etot);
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
  if (p.cfmm_new && !p.cbox) extract_molh_fmm(p.stdout_mult_file, t.cnt, t.box, t.arr, t.con, t.ff, t.run, t.grp, t.gm);
  coherence(p.stdout_mult_file,
            {t.fopt, t.eopt, t.dopt, t.mopt, t.dyopt, t.copt, t.topt, t.sopt, t.aopt, t.repopt, t.amdopt, t.run,
             t.st, t.top, t.chk, t.rt, t.ff, t.grp, t.ls, t.dyn},
            cflag, x);
  if (p.modlong == LongRange::groups) check_fmm_new(t.eopt, t.chk);
  check_fmm_tree(t.chk, t.st);
  defmur(BoxView(t), x);
  defper(p.stdout_mult_file, t.eopt, t.run, t.st, t.en, cflag);
  if (p.cbox) defadj(t.run, t.st, t.grp, t.top);
  defrat_new(t.copt, t.cs, t.st, t.grp, t.top, t.ff, t.ff, t.eopt, t.rt, x);
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  // The alchemical end points are recorded afresh for each structure, and so are the
  // sites of the alchemical field and the term lists of the approximate energy.
  p.reset<AlchemyState>();
  p.cfirst_champe = p.cfirst_alc = true;
  palchem(alchemy_records(t), x);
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
