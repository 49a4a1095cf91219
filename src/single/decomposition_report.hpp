// Printed reports of the energy decompositions: the N-body table of the sub-elements
// and their pairs, and the residue-pair file with its totals. Energies in kcal/mol.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/opt_files.hpp"

namespace quendar {

// One evaluation's energy, in the order of the sub-element table: total, repulsion,
// charges, polarization, hydrogen bonds (plain and strong), dispersion, charge
// transfer, solute-solvent coupling, solvent, internal (bonded) energy.
struct NcorpsParts {
  double e = 0.0, rep = 0.0, qq = 0.0, pol = 0.0, lh = 0.0, disp = 0.0, tcm = 0.0, coup = 0.0,
         sol = 0.0, inte = 0.0;
};

void ncorps_none(int32_t out);
void ncorps_header(int32_t out, const std::string& dashed80, const FileOptions& fopt);
void ncorps_frame_title(int32_t out);
void ncorps_table_head(int32_t out);
void ncorps_missing(int32_t out, int32_t k);
void ncorps_row(int32_t out, int32_t k, const NcorpsParts& e, double dipole_debye);
void ncorps_pair_head(int32_t out);
void ncorps_pair_row(int32_t out, int32_t i, int32_t j, const NcorpsParts& d);
void ncorps_summary(int32_t out, double einter, double seij, double encorps);

// The names of sub-element k as one 120-column field: name l in columns 5l-4..5l-1,
// a "+" in column 5l between two names.
std::string element_names(const FileOptions& fopt, int32_t k);

// Writes the residue-pair table, one line per pair (i outer, j inner), on unit num.
void pin_lines(int32_t num, const Array<double, 2>& ene_pair, int32_t na, int32_t nb);
// The totals of the six columns on the listing.
void pin_totals(int32_t out, const std::array<double, 6>& sums, const std::string& dashed80);

}  // namespace quendar
