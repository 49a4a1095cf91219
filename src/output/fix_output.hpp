// Fluctuations of the atoms restrained to the reference shapes of their classes: per
// atom the mean m = <d²> and the spread sqrt(<d⁴> - m²) of its squared distance d²
// (Å²) from its reference position, written as a whole file at every report.
#pragma once

#include <string>

#include "state/array.hpp"
#include "state/restraint_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// mnatoh(0:4) class bounds of the five groups, nca(1:10) atoms per class; the
// statistics are those the restraint energy accumulates in rr.efix_detail.
void wfix(const std::string& nom3, const Table<int32_t, 0, 4>& mnatoh, const Table<int32_t, 1, 10>& nca,
          const StructureState& st, const RestraintRun& rr);
// The same values as records of (neq2, resid, m, spread) per class, to <base>.fix.bin.
void wfixbin(const std::string& nom3, const Table<int32_t, 0, 4>& mnatoh, const Table<int32_t, 1, 10>& nca,
             const StructureState& st, const RestraintRun& rr);

}  // namespace quendar
