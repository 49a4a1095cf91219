// The replica-exchange section.
#include <algorithm>

#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "state/partage.hpp"

namespace quendar {

void foprep(int32_t numdon) {
  // An end of file stops the run also on the two trailing optional lines.
  OptionSection s(numdon, "replica",
                  "(/,' Error when reading input : replica exchange block too short ',//)",
                  "(/,' Error when reading input : options replica exchange ',/)");
  auto& p = partage;
  p.c_rep_exc = s.next_yes();
  p.n_rep_type = s.next_int(0);
  p.vrep_int = s.next_real(0.0);
  p.n_rep_exc = std::max(s.next_int(2), 2);
  p.niter_rep_exc = s.next_int(0);
  p.cbias_adaptative = s.next_yes() && p.n_rep_type == 1;
  p.vadapt_rate = s.next_real(0.0) / 100.0;  // percent to fraction
  p.niter_adapt_bias = std::max(s.next_int(0), 1);
  p.c_rep_qq_zero = s.next_yes() && p.c_rep_exc;
  p.c_rep_bias_pp = s.next_yes() && p.c_rep_exc;
  p.c_rep_bending = false;
  if (s.optional("       - Smoothing bending energy term")) p.c_rep_bending = s.yes();
  p.n_segname_hre = 0;
  if (s.optional("       - All atoms")) s.value(p.n_segname_hre);
}

}  // namespace quendar
