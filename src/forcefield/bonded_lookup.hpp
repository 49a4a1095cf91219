// The rules by which a bond, an angle, a dihedral or an improper takes its entries of
// the bonded parameter file from the type names of its atoms: shared by the parameter
// readers and by the end-2 look-up of an alchemical mutation.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "state/forcefield_state.hpp"

namespace quendar {

// Records entry e of each section; entries come in file order.
void add_bond_entry(BondedEntryNames& n, int32_t e, const std::string& a, const std::string& b);
void add_angle_entry(BondedEntryNames& n, int32_t e, const std::string& a, const std::string& b,
                     const std::string& c);
// `n_file` is the multiplicity as written (an improper's 0 is stored as 2, yet 0 and 2
// are two terms of one improper); NaN when it is the stored one.
void add_torsion_entry(BondedEntryNames& n, int32_t e, const std::array<std::string, 4>& c, bool improper,
                       int line, double n_file = std::numeric_limits<double>::quiet_NaN());

// The entry of a bond (either order) or an angle (either direction): the last one that
// names it, a later entry superseding an earlier; 0 for none. `after` skips the
// entries up to it.
int32_t bond_entry(const BondedEntryNames& n, const std::string& a, const std::string& b);
int32_t angle_entry(const BondedEntryNames& n, const std::string& a, const std::string& b, const std::string& c,
                    int32_t after = 0);

// The up to three terms of a torsion. A dihedral takes every entry that names its four
// atoms (forward or reversed), in file order, and the wildcard entry X-b-c-X of its
// central pair only while no term has been found; an improper the same with its outer
// pair and the wildcard a-X-X-d, which stands alone. `fault` tells why a torsion cannot
// take its entries: too many, or one entry given twice with the same multiplicity
// (`repeat_line` the line of the earlier one).
struct TorsionTerms {
  std::array<int32_t, 3> e{0, 0, 0};
  enum class Fault { none, too_many, repeated } fault = Fault::none;
  int repeat_line = 0;
  int fault_line = 0;  // line of the entry that could not be taken
};
TorsionTerms dihedral_terms(const BondedEntryNames& n, const Array<double, 2>& vtor,
                            const std::array<std::string, 4>& c);
TorsionTerms improper_terms(const BondedEntryNames& n, const Array<double, 2>& vtor,
                            const std::array<std::string, 4>& c);

// Sum of the sines of the phases of three terms: non-zero when the torsion energy would
// not be even in the angle.
double phase_sines(const Array<double, 2>& vtor, const std::array<int32_t, 3>& e);

}  // namespace quendar
