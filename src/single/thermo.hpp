// Ideal-gas thermochemistry of one mole from harmonic wavenumbers: partition
// functions, zero-point and thermal energies, Helmholtz correction, entropy and the
// vibrational heat capacity. Energies in kcal/mol, entropies in kcal/(mol K).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quendar {

struct ThermoInput {
  double t = 0.0;        // temperature, K
  double p_pa = 0.0;     // pressure, Pa
  double mass = 0.0;     // total mass, amu
  double zrot = 0.0;     // rotational partition factor, already over the symmetry number
  int32_t nrigid = 6;    // rigid-body modes: 3 one centre, 5 linear, 6 otherwise
};

struct ThermoResult {
  double rt = 0.0;                            // RT
  double e_rt = 0.0;                          // rotational-translational energy
  double zpe = 0.0, e_vib = 0.0;              // zero-point and thermal vibrational energy
  double s_vib = 0.0, s_sch = 0.0, cv = 0.0;  // harmonic and quasi-harmonic entropy, Cv (per K)
  double ln_zvib = 0.0, ln_ztr = 0.0, ln_zrot = 0.0;
  double vm = 0.0;                            // molar volume, m^3
  double du = 0.0, f = 0.0;                   // corrections U and F
  double e0 = 0.0, u = 0.0;                   // internal energy at 0 K and at T
  double s = 0.0;                             // entropy, cal/(mol K)
};

// The thermodynamic functions at etot (kcal/mol) from the wavenumbers (cm^-1) of the
// vibrational modes; only positive values count. A non-positive temperature,
// pressure, mass or rotational factor is refused with a framed message.
ThermoResult thermo(const std::vector<double>& wavenumbers, double etot, const ThermoInput& in);

// The printed block of the thermochemistry on unit out.
void thermo_report(int32_t out, const std::string& dashed80, const ThermoInput& in, const ThermoResult& r,
                   double etot);

}  // namespace quendar
