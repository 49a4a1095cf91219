// The set-up driver: turns a structure that has been read into one ready for
// energy evaluation, calling the topology builders, force-field readers, group
// perception, option checks, box, Ewald, constraint and alchemical set-up in order.
#include "structure/setup.hpp"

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

StructureReadView reader_view(const Themes& t) {
  return {t.fopt, t.eopt, t.dopt, t.mopt, t.copt, t.sel, t.topt, t.sopt, t.aopt,
          t.run, t.st, t.top, t.ff, t.grp, t.ls, t.pol, t.st, t.dyn};
}

void defpar(Partage& p, bool cflag, int32_t& nfic, Array<double>& x) {
  Themes t(p);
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
  // The alchemical end points are recorded afresh for each structure.
  p.reset<AlchemyState>();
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
