// Listing lines of the list builders, each format as the listing prints it.
#include "lists/report.hpp"

#include <limits>
#include <string>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"

namespace quendar {

// Formats the list builders' diagnostics and sends them to the unit given by the caller. The
// process-wide parallel and malloc_mod objects supply the rank and the memory counters, so the
// figures are those of the calling process. Three of the functions only print and return; the last
// one ends the run.
void report_list_sizes(int32_t out, const SiteCounts& sc, const StructureCounts& cnt,
                       const ListState& ls) {
  const int32_t r = parallel.nrampi;
  const int64_t big = std::numeric_limits<int64_t>::max();
  io::put(out, "(a,3(1x,i0))", std::string("    00      "), sc.nagroua, sc.nagrouc, cnt.ntot_part);
  // Prefixes the rank, so that rows from several processes can be told apart.
  auto row = [&](const char* name, int64_t a, int64_t b, int64_t c) {
    io::put(out, "(1x,i0,a,3(1x,i0))", r, std::string(name), a, b, c);
  };
  row(" maxnb_qq   ", ls.maxnb_qq, ls.ntmax_qq, ls.mtmax_qq);
  row(" maxnb_qE   ", ls.maxnb_qe, ls.ntmax_qe, ls.mtmax_qe);
  row(" maxnb_pol  ", ls.maxnb_pol, ls.ntmax_pol, ls.mtmax_pol);
  row(" maxnb_vdw  ", ls.maxnb_vdw, ls.ntmax_vdw, ls.mtmax_vdw);
  // Sets the capacity beside the largest 64-bit integer, the limit of the word counts.
  io::put(out, "(1x,i0,a,2(1x,i0))", r, std::string(" MAXNB      "), ls.maxnb_qq, big);
  row(" maxnb_met  ", ls.maxnb_met, ls.ntmax_met, ls.mtmax_met);
  row(" maxnb_meta ", ls.maxnb_meta, ls.ntmax_meta, ls.mtmax_meta);
  io::put(out, "(a,1x,i0)", std::string(" mulong  "), ls.ndsize1);
  io::put(out, "(a,1x,i0)", std::string(" mushort "), ls.ndsize2);
  io::put(out, "(a,2(1x,i0))", std::string(" maxnb_level "), r, ls.maxnb_level);
  io::put(out, "(a,4(1x,i0))", std::string(" decomp "), malloc_mod.malloc_init,
          malloc_mod.malloc_rordre, malloc_mod.malloc_tordre, malloc_mod.malloc_ewald);
}

void report_list_factor(int32_t out, int32_t factor) {
  io::put(out, "(a,i12)", std::string(" Incresing db_list_factor to "), factor);
}

void report_displacement(int32_t out, double dmax) {
  // A single process prints no rank; otherwise the rank precedes the distance.
  if (parallel.nlproc <= 1)
    io::put(out, "(/,' Atomic displacement too large ',f20.4,/)", dmax);
  else
    io::put(out, "(/,' Atomic displacement too large ',i4,' ',f20.4,/)", parallel.nrampi, dmax);
}

void report_nbpho_overflow(int32_t out, int64_t word, int64_t region, int32_t thread) {
  io::put(out, "(1x,a,1x,i0,1x,a,3(1x,i0))", std::string("[lists/shells.cpp]"), parallel.lrank,
          std::string("WARNING: System likely too small for task/thread decomposition."), word, region, thread);
  // Every caller prints the line with its numbers, but only ranks flagged in pmaster_file add the
  // error line.
  if (parallel.pmaster_file(parallel.nrampi))
    io::put(out, "(//,' Error rordre, index out of range for nbpho, must stop',//)");
  // The function is declared noreturn, so this call must not come back; returning would be
  // undefined behaviour.
  shutdown0("report_nbpho_overflow", 0);
}

}  // namespace quendar
