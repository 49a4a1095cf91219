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
#include "freeenergy/palchem_standin.hpp"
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

void defpar(Partage& p, bool cflag, int32_t& nfic, Array<double>& x) {
  Themes t(p);
  readty(p, p, p, false);
  defang(p, p, p, p, p);
  deftor(p, p, p, p);
  deflh(p, p, p, p, p, x);
  // The restraint table is set up before the molecules so that atoms joined by a
  // harmonic distance restraint of this structure (not of the previous one) form
  // one molecule; the centre of mass it may refer to comes first.
  const int32_t natc = p.natc;
  inertie(p, p, p, p, true, 1, natc, 3 * natc, p.cmatom, x);
  if (p.cftor) {
    double etot = 0.0;
    vphipsi(p, true, false, x, etot);
  }
  defmol(p, p, p, p, p, p, p, p, x);
  defgs(p, p, p, p, p, x);
  defimp(p, p, p, p, p, p, p);
  readrp(p, p, p, p, p, false);
  readlh(p, p, p, p, false);
  readtc(p, p, p, false);
  CharmmFrame charmm;
  readkb(p, p, p, p, charmm, false);
  readkt(p, p, p, p, p, charmm, false);
  readvt(p, p, p, p, charmm, false);
  nfic = charmm.unit;
  if (p.csttor) defst(p, p, p, p, p);
  ralpha(p, p, p, p, p);
  nbat(p, p, p, p, p, p, p, p, x);
  if (p.cfmm_new) extract_molh_fmm(p.stdout_mult_file, p, p, p, p, p, p, p, p);
  coherence(p.stdout_mult_file,
            {t.fopt, t.eopt, t.dopt, t.mopt, t.dyopt, t.copt, t.topt, t.sopt, t.aopt, t.repopt, t.amdopt, t.run,
             t.st, t.top, t.chk, t.rt, t.ff, t.grp, t.ls, t.dyn},
            cflag, x);
  if (p.modlong == LongRange::groups) check_fmm_new(p, p);
  check_fmm_tree(p, p);
  defmur(BoxView(Themes(p)), x);
  defper(p.stdout_mult_file, p, p, p, p, cflag);
  if (p.cbox) defadj(p, p, p, p);
  defrat_new(p, p, p, p, p, p, p, p, p, x);
  defqs(p, p, p, p, p, p, 1);
  palchem(p, p, p, p, x);
  defcon(p, p, p, p, p, p, p, true, p.stdout_mult_file, x);
  update_common_properties();

  const int32_t v = p.n_vec_length;
  p.rvwalc1_full.deallocate();
  p.rvwalc1_full.allocate(Range(1, pad_length(p.nnate, v)));
  p.mono.deallocate();
  p.nmetal.deallocate();
}

}  // namespace quendar
