// What the interactions of the tree multipole engine read of the structure, the
// force field and the pair lists, taken once per call as raw views (particle p at
// index p, coordinates and dipoles at 3p-3..3p-1).
#pragma once

#include <cstdint>

#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

struct FmmSites {
  int32_t nato = 0;
  const double* qq = nullptr;      // full charges (e)
  const double* qe = nullptr;      // field charges (e)
  const double* rv = nullptr;      // soft-core terms (Å²)
  const double* ecor = nullptr;    // per-atom softening factor of the dipole pairs
  const double* agroup = nullptr;  // polarizabilities (Å³)
  const double* adamp = nullptr;   // damping exponents, element 200 ti + tj
  const int32_t* ntype = nullptr;
  const lbool* npere = nullptr;    // carries a field charge
  const lbool* npera = nullptr;    // polarizable site
  const int32_t* nepol = nullptr;  // 1 for a charged atom
  const int32_t* nmpol = nullptr;  // 1 for a polarizable atom
  const Array<int32_t, 2>* naexcv = nullptr;      // charge-charge exclusions
  const Array<int32_t>* nmexcv = nullptr;
  const Array<int32_t, 2>* naexce_abs = nullptr;  // charges left out of a site's field
  const Array<int32_t>* nmexce = nullptr;
  const Array<int32_t, 2>* naexca = nullptr;      // dipole-dipole exclusions
  const Array<int32_t>* nmexca = nullptr;
  const int32_t* nbalpha = nullptr;                // dipole-dipole pair list
  RowForm rows;                                   // its form
  const Array<int64_t>* nlimita_index = nullptr;
  const Array<int32_t, 2>* nlimita = nullptr;
  double rmind = 0.0;  // start of the damping switch (Å)
  double dlims = 2.0;  // its inverse width (1/Å)
  double fmmthetatol2 = 0.0;
  int32_t fmmndirectlocal = 0;
};

FmmSites fmm_sites(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                   const Topology& top, const CheckedSettings& chk, const ListState& ls);

// A particle of a leaf's polarization list (partner of the k-th first-shell entry
// of site i; only the partner of an entry is used).
inline int32_t pol_partner(const FmmSites& s, int32_t i, int32_t k) {
  return s.rows.partner(s.nbalpha + (*s.nlimita_index)(i), k);
}

}  // namespace quendar
