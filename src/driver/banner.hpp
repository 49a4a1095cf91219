// Help text, banner, build-feature lines, kind sizes, run header and the
// elapsed-time lines around each structure. Each prints on the listing unit `out`.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/host_threads.hpp"
#include "state/array.hpp"
#include "state/opt_files.hpp"
#include "state/run_state.hpp"

namespace quendar {

inline constexpr const char* version_string = "1.2.0.1";
inline constexpr const char* release_name = "Varnelith";

// Build time stamp: "2026-Dec-15 05:44:09".
std::string build_stamp();

// Help text on the standard output.
void help();
void help(std::ostream& out);
void write_startup_banner(int32_t out);
void write_feature(int32_t out, std::string_view str, int32_t on,
                   std::optional<bool> hide_if_false = {});
void report_data_types(int32_t out);
// Elapsed time of a structure from two walltime() values, between dashed lines.
void temps(int32_t out, const RunState& run, double tstart, double tfinal);

// Lines the main program writes around a structure: the header names the date of
// the structure and the force-field directory.
void write_run_header(int32_t out, const RunState& run, const FileOptions& fopt,
                      const std::string& username, int32_t mpid, const std::string& namehost,
                      const std::string& ficdon);
// Why the run takes the threads it does: what the host allows (after the run
// header's thread count) and, when the structure is too small for them all or other
// programs keep some of the cores busy, the threads the structure takes.
void write_host_fit(int32_t out, const ThreadFit& f);
void write_work_fit(int32_t out, const ThreadFit& f);
void write_began_line(int32_t out, const Table<int32_t, 1, 12>& date);
void write_ended_line(int32_t out, const Table<int32_t, 1, 12>& date);

}  // namespace quendar
