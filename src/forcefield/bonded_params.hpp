// Bonded parameters of CHARMM.FFM: bonds, angles, torsions and impropers. The three
// readers share one opening of the file: readkb opens it and records its unit in the
// frame, readkt reads on, readvt closes it.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The shared opening of CHARMM.FFM: its unit and the lines read so far, so that
// messages name the right line.
struct CharmmFrame {
  int unit = 0;
  int line = 0;
};

// Bond parameters per bond of the structure (the water model's O-H bond in an
// alchemical run).
void readkb(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const AlchemyOptions& aopt, const StructureState& st, BondedParameters& bp, HbondParameters& hp,
            CharmmFrame& frame, bool cextract);
// Angle parameters per angle; a linear angle at a TcO centre is rewritten in mangle.
void readkt(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const AlchemyOptions& aopt, const StructureState& st, Topology& top, BondedParameters& bp,
            HbondParameters& hp, CharmmFrame& frame, bool cextract);
// Torsion and improper parameters per torsion of the table.
void readvt(const AlchemyOptions& aopt, const StructureState& st, const Topology& top, BondedParameters& bp,
            CharmmFrame& frame, bool cextract);

}  // namespace quendar
