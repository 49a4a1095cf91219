// Expansion of the structure list into one entry per task.
#include "freeenergy/dispatch.hpp"

#include <algorithm>
#include <vector>

#include "base/errors.hpp"

namespace quendar {

namespace {

// Each structure f becomes k consecutive tasks (f-1)k .. fk-1; the first of them
// writes.
void expand(TaskLayout& tl, int32_t k) {
  const int64_t m = int64_t{tl.nfile} * k;
  if (m > max_files)
    fatal("(//,' Error : ',i0,' structures of ',i0,' tasks each make ',i0,' tasks, at most ',i0,"
          "' fit the structure list, must stop',//)",
          tl.nfile, k, m, max_files);
  std::vector<std::string> names;
  std::vector<int32_t> nums;
  for (int32_t f = 1; f <= tl.nfile; ++f)
    for (int32_t c = 1; c <= k; ++c) {
      names.push_back(tl.cnom(f));
      nums.push_back(tl.num_cnom(f));
    }
  for (int32_t f = 1; f <= tl.nfile; ++f) {
    for (int32_t c = 1; c <= k; ++c) tl.pmaster_file((f - 1) * k + c - 1) = false;
    tl.pmaster_file((f - 1) * k) = true;
  }
  tl.nfile = static_cast<int32_t>(m);
  for (int32_t i = 1; i <= tl.nfile; ++i) {
    tl.cnom(i) = names[static_cast<size_t>(i - 1)];
    tl.num_cnom(i) = nums[static_cast<size_t>(i - 1)];
  }
}

}  // namespace

void dispatch_alchemy(TaskLayout& tl, WorkType work, int32_t nitalch, bool& calch) {
  if (work == WorkType::nco || work == WorkType::opt || work == WorkType::sgp) {
    calch = false;
    return;
  }
  const int32_t windows = nitalch + 1;
  // No more simulations than structures: each simulation runs whole structures, one
  // after the other, every window of a structure in the same simulation (with one
  // simulation, task 0 runs them all).
  if (tl.nsimpi <= std::max(tl.nfile, 1)) return;
  // Every structure gets the same number of tasks: a count that leaves some over
  // would start more simulations than there are tasks.
  if (tl.nsimpi % tl.nfile != 0)
    fatal("(//,' Incompatible core and file numbers, must stop ',/,' ',i0,' simulations for ',i0,"
          "' structures: each structure needs the same number of simulations',//)",
          tl.nsimpi, tl.nfile);
  const int32_t s = tl.nsimpi / tl.nfile;
  if (s == 1) return;
  if (windows < 1 || (s < windows ? windows % s : s % windows) != 0)
    fatal("(//,' Incompatible core and file*iteration numbers, must stop ',/,' ',i0,' simulations per structure',"
          "' for ',i0,' coupling windows: one must divide the other',//)",
          s, windows);
  const int32_t k = s < windows ? s : windows;
  expand(tl, k);
  tl.nitalch_mpi = k;
  tl.c_alc_mult = true;
}

void dispatch_replica(TaskLayout& tl, int32_t n_rep_exc) {
  const int64_t m = int64_t{tl.nfile} * n_rep_exc;
  if (tl.nsimpi != m)
    fatal("(//,' Incompatible file and replica numbers and mpi process, must stop ',/,' ',i0,' structures of ',i0,"
          "' replicas need ',i0,' simulations, this run has ',i0,//)",
          tl.nfile, n_rep_exc, m, tl.nsimpi);
  expand(tl, n_rep_exc);
}

}  // namespace quendar
