// Refreshing the global counts record from the shared state.
#pragma once

namespace quendar {

// Copies the counts of the current structure into partage.
void gbl_init_scalars();
void gbl_init_arrays();
void gbl_final();

}  // namespace quendar
