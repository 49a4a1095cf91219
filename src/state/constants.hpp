// Physical constants and unit conversions, defined once.
#pragma once

namespace quendar::constants {

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double pi2 = 2.0 * pi;
inline constexpr double dpir = 180.0 / pi;  // radians to degrees
inline constexpr double pir = pi / 180.0;   // degrees to radians

// Coulomb factor: e^2/Å to kcal/mol; fields are kept in e/Å^2 and each electrostatic
// energy is multiplied by it once.
inline constexpr double coulomb = 331.9051271;
// Boltzmann constant in kcal/(mol K).
inline constexpr double boltzmann = 0.001986266113817692;
// amu Å^2/fs^2 per kcal/mol: kinetic energies from momenta.
inline constexpr double kinetic = 4.186e-4;
// Debye per e Å.
inline constexpr double debye = 4.8;
// Rotational constant B = h/(8 pi^2 I) for I in amu Å^2: in GHz, and as the
// rotational temperature h B / k_B in K (h, k_B exact SI values, amu 1.66053906660e-27 kg).
inline constexpr double rot_ghz = 505.37900914143614;
inline constexpr double rot_kelvin = 24.254367090467216;
// Pressure: kcal/(mol Å^3) to atm, 4184 J / (N_A 1e-30 m^3) / 101325 Pa (N_A exact SI),
// and its reciprocal for a target pressure read in atm.
inline constexpr double atm_per_internal = 4184.0 / (6.02214076e23 * 1.0e-30) / 101325.0;
inline constexpr double internal_per_atm = 1.0 / atm_per_internal;

}  // namespace quendar::constants
