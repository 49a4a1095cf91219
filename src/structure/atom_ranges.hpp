// The ranges of the values of an atom that the structure file (.sle) and the
// alchemical site list (.alc) give: what a physical atom, or a united group of
// atoms, can hold. A negative mass or polarizability has no physical meaning (the
// dynamics would accelerate against the force, the dipoles grow without bound), and
// values far beyond these bounds overflow the printed totals and energies.
#pragma once

#include <string>

namespace quendar {

inline constexpr double max_atom_charge = 100.0;           // e, either sign
inline constexpr double max_atom_mass = 1.0e6;             // amu
inline constexpr double max_atom_polarizability = 1.0e3;   // Å^3

enum class AtomValue { mass, charge, polarizability };

// "" when v lies in the range of its kind, else what is wrong, as a message says it
// ("mass -1.0000E+00 outside 0..1.0000E+06 amu"). A mass of 0 is in range when
// `zero_mass` is true (a dummy atom of a structure file).
std::string atom_value_fault(AtomValue kind, double v, bool zero_mass = true);

}  // namespace quendar
