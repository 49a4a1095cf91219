// N-body decomposition of the energy of the sub-elements: every sub-element alone,
// every pair, and the non-additive remainder, each a full evaluation of the force
// field with the particles outside the subset masked (charges, polarizabilities,
// induced dipoles and energy scale set to zero). Energies in kcal/mol.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "single/decomposition_report.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

struct NcorpsPair {
  int32_t i = 0, j = 0;
  NcorpsParts delta;  // E(i, j) - E(i) - E(j), part by part (sol unused)
};

// Everything one decomposition found: E(all), each sub-element alone (present
// when a particle belongs to it), the pairs evaluated, and the additive split.
struct NcorpsResult {
  bool found = false;
  double etot = 0.0;
  std::array<bool, max_groups + 1> present{};
  std::array<NcorpsParts, max_groups + 1> one{};
  std::array<double, max_groups + 1> dipole{};  // Debye
  std::vector<NcorpsPair> pairs;
  int32_t ngroup_loc = 0;
  double emono = 0.0, einter = 0.0, seij = 0.0, encorps = 0.0;
};

// The decomposition of the coordinates x: report on unit numdata, E(all) in etot
// (in alchemical mode the energy of the one sub-element asked for), the gradient of
// the last evaluation in gr. The shared record keeps its charges, polarizabilities
// and scale factors; its induced dipoles and fields become those of the evaluation
// of all sub-elements together, its energy components those of the last evaluation.
NcorpsResult ncorps(Partage& p, Array<double, 1>& x, Array<double, 1>& gr, double& etot, int32_t numdata);

// The energy of sub-element k alone at x (every particle outside it masked), on a copy
// of the record, which keeps all it had: the ten components of the free-energy
// estimators (total, repulsion, charge-charge, polarization, dispersion, hydrogen
// bond, strong hydrogen bond, charge transfer, coupling, intramolecular). The
// induced dipoles of the record start the solve. Zeros when no particle belongs to it.
std::array<double, 10> segment_energy(const Partage& p, Array<double, 1>& x, int32_t k);

// Whether particle i belongs to sub-element k (its segment name equals one of the
// sub-element's names in all four characters).
bool in_element(const FileOptions& fopt, const StructureArrays& arr, int32_t k, int32_t i);

}  // namespace quendar
