// Water-model O-O term: Lennard-Jones A/r^12 - B/r^6 between water oxygens and the
// heavy atoms of their hydrogen-bond partners, with its tail correction.
#pragma once

#include <cstdint>
#include <string>

#include "nonbonded/manybody_common.hpp"
#include "state/opt_energy.hpp"

namespace quendar {

// A (kcal Å^12/mol) and B (kcal Å^6/mol) of a water-model keyword; 0, 0 when unknown.
void water_model_constants(const std::string& cmodlh, double& a, double& b);

// Groups ndebut..nlast (waters) of the view v; adds to erep (A part), ephob1 (B part
// and tail) and virt; gradient into the calling thread's column of gr.
void etip3p(const EnergyOptions& eopt, const HbondParameters& hp,
            const StructureState& st, const GroupState& grp, const mb::View& v, EnergyState& en,
            int32_t ndebut, int32_t nlast, double* gr, double& virt);

}  // namespace quendar
