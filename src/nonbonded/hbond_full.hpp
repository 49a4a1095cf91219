// Full-range many-body hydrogen-bond term of the water-type and two-neighbour
// acceptors (groups nwi .. npf), with its cooperativity, ion part and contact-pair
// correction.
#pragma once

#include <cstdint>

#include "nonbonded/manybody_common.hpp"
#include "state/opt_energy.hpp"

namespace quendar {

// Runs enerlh1_gau and clears cshort.
void enerlh1(const EnergyOptions& eopt, const AlchemyOptions& aopt, const RunState& run,
             const ForceFieldState& ff, const StructureState& st, const GroupState& grp, const ListState& ls,
             EnergyState& en, const double* x, double& elhd, double* gr);
// The whole term: energy into elhd (accumulated), ion part plus contact-pair
// correction into ereplh (replaced, except in the short pass of a two-level
// evaluation), virial into pstres(1,1), gradient into the thread's column of gr.
void enerlh1_gau(const EnergyOptions& eopt, const AlchemyOptions& aopt, const RunState& run,
                 const ForceFieldState& ff, const StructureState& st, const GroupState& grp, const ListState& ls,
                 EnergyState& en, const double* x, double& elhd, double* gr);

// Cooperativity count of the group described by localh (cgrad true: appends its
// contacts to molt/valgt and their weights to ftot), or the gradient of the stored
// contacts scaled by localh.coefde (cgrad false). nti is the acceptor type.
void fcoop(const mb::View& v, int32_t nti, bool cgrad, int32_t& ntot, int32_t* molt,
           double* valgt, double& ftot, double& virt, double* gr);

// Contact-pair correction of the current acceptor over ntot contact records (vald
// with leading dimension nsize); adds to erlh, virt, gr and to the frame atoms'
// accumulators in localh.
void vecpar1(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald,
             double coef_xval, double* gr, double& erlh, double& virt, int32_t nsize);

}  // namespace quendar
