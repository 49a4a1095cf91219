// Mean positions and covariance of selected atoms over sampled structures, kept
// between runs in <structure>.cx2: one header record with the sample count, then
// per coordinate row r the mean x_r and the row of mean products <x_r x_j>
// (Å, Å²). The file holds the sums divided by the count; reading multiplies back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/partage.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Largest matrix order 3n of the file (a record holds 1 + 3n values).
inline constexpr int32_t max_cx2_order = 9999;

// Stops the run with the size message when 3 natoms exceeds max_cx2_order.
void check_cx2_order(int32_t natoms);

// The atoms of the covariance data by selection mode: 0 the atoms whose atomic
// number is not 1, 1 all of them, among atoms 1..nato (1..natc when nato is 0), in
// index order. Any other mode prints bad_mode (a format) and stops the run.
std::vector<int32_t> entropy_atoms(const StructureState& st, int32_t mode, const char* bad_mode);

// Sums of one sample: xmean(r) += x_r, xcov(r, j) += x_r x_j over the 3n
// coordinates of the atoms (xcov stored by columns, order 3n).
void add_covariance_sample(std::span<const int32_t> atoms, const double* x, std::vector<double>& xmean,
                           std::vector<double>& xcov);

// One record of the file: the label in 5 columns, then the values, each in a field
// that keeps a double (17 significant digits, three-digit exponent) and a blank.
std::string cx2_record(int32_t label, double mean, std::span<const double> row);
// The values of a record after its label; false when fewer than `count` numbers
// stand there (a value that is not a number ends the run as a conversion error).
bool read_cx2_record(const std::string& line, size_t count, std::vector<double>& values);

// Saves (save true) or reloads the sums of the atoms' covariance data in
// <nom3>.cx2. Save: diter the number of samples the sums cover (refused below 1),
// the atoms' file numbers label the records. Reload: the file must exist and hold a
// header and 3n records; diter receives the stored count and xmean, xcov (resized)
// the sums. The save is announced on the listing unit out.
void lastent(int32_t out, const std::string& nom3, const StructureState& st, bool save, double& diter,
             std::span<const int32_t> atoms, std::vector<double>& xmean, std::vector<double>& xcov);

// Work type ent: selects the atoms by the first selection mode of the run (kept in
// run.nentold), sets nentro to their count and checks that <nom3>.cx2 reads back for
// them.
void entrop(RunState& run, TrajectoryOptions& topt, const StructureState& st);

}  // namespace quendar
