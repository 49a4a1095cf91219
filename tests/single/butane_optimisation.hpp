// The butane optimisation of the work-type tests.
#pragma once

#include <filesystem>

#include "energy/molecules.hpp"

namespace quendar::test {

// Butane set up for the work type: 10 steepest-descent steps, then conjugate
// gradients, a report every 5 steps. Each report refreshes the particle frame file
// <base>.xpt: in the scratch directory dir, with its header given (the molecule has
// no coordinate file).
inline void butane_optimisation(Partage& p, const std::filesystem::path& dir) {
  load(p, butane());
  p.cwork = "opt";
  p.work = WorkType::opt;
  p.nopt = 0;
  p.ncong = 3;
  p.nsteep = 10;
  p.nconj = 3000;
  p.naffi = 5;
  p.noutput = 0;
  std::filesystem::create_directories(dir);
  p.nom3 = (dir / "butane").string();
  p.out_frames.titre = "  14";
  p.out_frames.cstart = false;
  if (!p.neq.allocated()) {  // file order = internal order
    p.neq.allocate(Range(0, p.ntot_part + 1));
    for (int32_t i = 0; i <= p.ntot_part + 1; ++i) p.neq(i) = i;
  }
}

}  // namespace quendar::test
