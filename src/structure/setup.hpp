// The set-up driver of a structure that has been read.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "structure/structure_reader.hpp"

namespace quendar {

struct Partage;
struct Themes;

// The structure reader's records among the themes of a run record.
StructureReadView reader_view(const Themes& t);

// Stops at the first pair of atoms nearer than 0.5 Å that no bond or angle joins,
// among the pairs of atoms 1..last with at least one atom in first..last (the
// centres that are not atoms and the images of a periodic box are not searched).
void check_contacts(const ConnectivityState& con, const StructureState& st, const Array<double>& x,
                    int32_t first, int32_t last);

// Stops at the first pseudo-particle read from the structure file (a centre after
// the atoms) nearer than 0.5 Å to a solute atom, naming the structure run.nom3; the
// generated centres and the images of a periodic box are not searched.
void check_solvent_contacts(const RunState& run, const StructureState& st, const Array<double>& x);

// A set-up step that runs between two of defpar's own: once the charges are set,
// before the constraint classes and the removal of the ghost sites' bonds.
using SetupStep = void (*)(Themes& t, Array<double>& x);

// Builds the topology, reads the force-field parameters, perceives the groups and
// runs the option checks, box, Ewald and restraint set-up of the structure in p,
// coordinates x, with the alchemical set-up (the driver's: the free-energy end points)
// at its place. nfic receives the unit on which CHARMM.FFM was read.
void defpar(Partage& p, bool cflag, int32_t& nfic, Array<double>& x, SetupStep alchemy);

}  // namespace quendar
