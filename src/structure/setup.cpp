// The set-up driver: turns a structure that has been read into one ready for
// energy evaluation, calling the topology builders, force-field readers, group
// perception, option checks, box, Ewald, constraint and alchemical set-up in order.
#include "base/padding.hpp"
#include "base/utilities.hpp"
#include "energy/inertia.hpp"
#include "ewald/defper_standin.hpp"
#include "forcefield/atom_types.hpp"
#include "forcefield/bonded.hpp"
#include "forcefield/groups_hbond.hpp"
#include "forcefield/groups_special.hpp"
#include "forcefield/hbond_params.hpp"
#include "forcefield/repulsion.hpp"
#include "forcefield/scaled_charges.hpp"
#include "forcefield/site_lists.hpp"
#include "forcefield/stretch_torsion.hpp"
#include "freeenergy/palchem_standin.hpp"
#include "input/coherence.hpp"
#include "lists/box.hpp"
#include "restraints/defcon_standin.hpp"
#include "restraints/defrat_new_standin.hpp"
#include "restraints/vphipsi_standin.hpp"
#include "state/partage.hpp"
#include "structure/topology.hpp"

namespace quendar {

void defpar(bool cflag, int32_t& nfic, Array<double>& x) {
  auto& s = partage;
  readty(false);
  defang();
  deftor();
  deflh(x);
  // The restraint table is set up before the molecules so that atoms joined by a
  // harmonic distance restraint of this structure (not of the previous one) form
  // one molecule; the centre of mass it may refer to comes first.
  const int32_t natc = partage.gbl_natc;
  inertie(true, 1, natc, 3 * natc, s.cmatom, x);
  if (s.cftor) {
    double etot = 0.0;
    vphipsi(true, false, x, etot);
  }
  defmol(x);
  defgs(x);
  defimp();
  readrp(false);
  readlh(false);
  readtc(false);
  readkb(nfic, false);
  readkt(nfic, false);
  readvt(nfic, false);
  if (s.csttor) defst();
  ralpha();
  nbat(x);
  coherence(cflag, x);
  defmur(s, s, s, s, true, x);
  defper(cflag);
  if (s.cbox) defadj();
  defrat_new(s, x);
  defqs(1);
  palchem(x);
  defcon(true, 6, x);
  update_common_properties();

  const int32_t v = s.n_vec_length;
  s.rvwalc1_full.deallocate();
  s.rvwalc1_full.allocate(Range(1, pad_length(s.nnate, v)));
  s.mono.deallocate();
  s.nmetal.deallocate();
}

}  // namespace quendar
