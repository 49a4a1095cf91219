// List driver: rebuilds or re-orders every pair list before an energy evaluation.
#pragma once

#include "state/array.hpp"
#include "lists/shells.hpp"
#include "state/partage.hpp"

namespace quendar {

// Sequences the builders: the domain tables on the first call of a structure, the
// wrapping into the box, the sizing passes until every list fits, the shell order,
// the dipole-store offsets and the group lists. rebuild false: only the single-
// precision coordinates are refreshed.
void rordre(Partage& p, bool rebuild, Array<double>& x);
// Squared shell radii of the ordering and, in nlast, the charge-field shell of the
// pseudo-particles that reaches the largest metal range.
ShellRadii shell_radii(const EnergyOptions& eopt, const CheckedSettings& chk, const PairTables& pt, int32_t& nlast);
// Single-precision copy of the coordinates of every particle.
void convert_xsp(const StructureState& st, const Array<double>& x, Array<float>& xsp);

}  // namespace quendar
