// Generated levels of pseudo-particles around the solute.
#pragma once

#include <cstdint>
#include <vector>

#include "state/forcefield_state.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// One generated level: lattice counts, box edges (Å), particle mass and polarizability.
struct LevelGeometry {
  int64_t nx = 0, ny = 0, nz = 0;
  double lx = 0, ly = 0, lz = 0;
  double ak = 0;
  int64_t count() const { return nx > 0 && ny > 0 && nz > 0 ? nx * ny * nz : 0; }
};

// Reads the solvent name and density of the parameter set cmod_pp from SOLV.FFM.
void read_solvent_line(const FileOptions& fopt, const EnergyOptions& eopt, StructureCounts& cnt, PairTables& pt);

// Lattices of levels 1..npart_level from a base box and the template mass m0 and
// polarizability a0 of a base-level pseudo-particle, at the density solv_ppp_dens.
std::vector<LevelGeometry> level_geometry(const EnergyOptions& eopt, const PairTables& pt, double m0, double a0,
                                          double lx, double ly, double lz);

// Builds the levels after the base level (read_solvent_line has run); under a
// constant-pressure ensemble the pseudo-particles are held still.
void build_levels(const FileOptions& fopt, const EnergyOptions& eopt, StructureState& st, PairTables& pt);

}  // namespace quendar
