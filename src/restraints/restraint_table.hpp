// The restraint table built from the restraint lines of the options (droplet-centre
// distances, centre distances, angles, torsions; harmonic, rigid or analysed) and
// the end-of-run energy map "quendar.map" (one row per structure: the restrained
// values, the energy components and the dipole).
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Largest number of entries of the restraint table.
inline constexpr int32_t max_restraints = 1000;
// Marker of a line without a reference value.
inline constexpr double no_reference = 2.220446049250313e-16;

// Turns the restraint lines into the table nctor/ocmeg. The references that the
// lines leave out are measured on x. Returns the value of each entry as the map
// reports it (Å with 4 decimals, whole degrees for angles, signed degrees for
// torsions, 0 for droplet-centre distances).
std::vector<double> restraint_setup(ConstraintOptions& copt, RunState& run, RestraintTables& rt,
                                    RestraintRun& rr, const StructureState& st,
                                    const Topology& top, const GroupState& grp,
                                    const FileOptions& fopt, const Array<double>& x);

// Stores one map row: the reported values of the harmonic entries, the 12 energy
// values (etot first, the dipole in Debye last), then the other entries.
void store_map_row(const ConstraintOptions& copt, const EnergyComponents& en,
                   const GeometryState& geo, const FileOptions& fopt, RestraintRun& rr,
                   const std::vector<double>& oloc, double etot);

// Writes the stored rows to quendar.map in the work directory.
void write_energy_map(const ConstraintOptions& copt, const FileOptions& fopt,
                      const RestraintRun& rr);

// The records of the energy map over the torsion restraints: the restraint tables
// and their run state it sets up, the structure it measures, the energies and the
// dipole of a map row.
struct TorsionMapRecords {
  ConstraintOptions& copt;
  RunState& run;
  RestraintTables& rt;
  RestraintRun& rr;
  const StructureState& st;
  const Topology& top;
  const GroupState& grp;
  const FileOptions& fopt;
  GeometryState& geo;
  const DipoleArrays& dip;
  const EnergyComponents& en;
};
TorsionMapRecords torsion_map_records(const Themes& t);

// Set-up (cflag1), map row (cflag2) or, with cflag1 false, the map file.
void vphipsi(const TorsionMapRecords& t, bool cflag1, bool cflag2, Array<double>& x, double etot);

}  // namespace quendar
