// Restrained classes of the positional restraint: at most one morphological class
// (a segment whose target shape comes from a ".xla" file), one class per atom-name
// group, one class per metal ion with its chelating atoms; their atoms, bounds and
// reference coordinates in the class frames.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// ctot: set-up (frame atoms chosen anew, chelating classes built); false for the
// rebuild of relaxation. numfile: unit of the chelating-atom list.
void defcon(ConstraintOptions& copt, AlchemyOptions& aopt, StructureState& st, Topology& top,
            const FileOptions& fopt, const RunState& run, const DynamicsOptions& dyopt,
            bool ctot, int32_t numfile, const Array<double>& x1);

// Reads a target file: line 1 gives two frame atoms (file numbering, columns 68-73
// and 75-80), then one line of x, y, z (columns 7-42) per atom, stored at neq(n).
// Returns the two frame atoms (internal numbering). Stops with a framed message on a
// missing file, an unreadable field, an atom number outside 1..nato or a short file.
void read_xla(const StructureState& st, const std::string& name, Array<double>& coords,
              int32_t& p, int32_t& q);

}  // namespace quendar
