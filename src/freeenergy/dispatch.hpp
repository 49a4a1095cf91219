// Spreading the coupling windows and the replicas of a run over simultaneous
// simulations (tasks): the structure list is expanded to one entry per task, and the
// first task of each structure's block prints and writes its files.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/opt_files.hpp"

namespace quendar {

// The task tables of a run: the structure list (one entry per task once spread),
// the window split and the writing task of each block.
struct TaskLayout {
  int32_t nsimpi = 1;  // simultaneous simulations
  int32_t nfile = 0;
  Table<std::string, 1, max_files> cnom = Table<std::string, 1, max_files>::filled(std::string(name_len, ' '));
  Table<int32_t, 1, max_files> num_cnom{};
  Table<bool, 0, 1023> pmaster_file = Table<bool, 0, 1023>::filled(true);
  int32_t nitalch_mpi = 1;  // the windows of a structure are split into this many tasks
  bool c_alc_mult = false;  // windows shared out
};

// Coupling windows: the nitalch + 1 windows of each structure shared among the tasks
// it gets (nsimpi / nfile of them). Runs without alchemical dynamics ("nco", "opt",
// "sgp") clear calch and keep the layout. Task counts that do not divide the windows
// or the structures stop the run with a framed message.
void dispatch_alchemy(TaskLayout& tl, WorkType work, int32_t nitalch, bool& calch);

// Replicas: one task per replica of every structure; nsimpi must be nfile n_rep_exc.
void dispatch_replica(TaskLayout& tl, int32_t n_rep_exc);

}  // namespace quendar
