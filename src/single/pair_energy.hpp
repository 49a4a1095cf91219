// Residue-pair decomposition of the interaction between sub-elements A (1) and B
// (2): per pair of residues, repulsion, charge-charge, polarization, dispersion and
// the hydrogen-bond and charge-transfer terms, summed over the analysed frames and
// written as averages to <structure>.pin. Energies in kcal/mol.
#pragma once

#include <array>
#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// cflag false: adds the frame of coordinates x and induced dipoles p1 (e Å) to the
// sums; cflag true: turns the sums into averages, writes the .pin file and prints
// the totals. gr is not used: the hydrogen-bond terms write their gradient into a
// scratch of their own. The shared record's scale factors and fields are left as
// they are.
void pair(Partage& p, bool cflag, Array<double, 1>& x, Array<double, 1>& p1, Array<double, 1>& gr);

// The pairwise parts of residues (ra, rb) from the direct sums and the first-shell
// list corrections: {Erep, Eqq, Epol, Edis} in kcal/mol.
std::array<double, 4> residue_pair_direct(const EnergyOptions& eopt, const CheckedSettings& chk,
                                          const StructureState& st, const PairTables& pt, const ListState& ls,
                                          const ResiduePairState& rp, int32_t ra, int32_t rb,
                                          const Array<double, 1>& x, const Array<double, 1>& p1);

}  // namespace quendar
