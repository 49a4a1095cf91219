// The replica-exchange section.
#include <algorithm>

#include "input/option_lines.hpp"
#include "input/section_readers.hpp"

namespace quendar {

void foprep(ReplicaOptions& repopt, int32_t numdon) {
  // An end of file stops the run also on the two trailing optional lines.
  OptionSection s(numdon, "replica",
                  "(/,' Error when reading input : replica exchange block too short ',//)",
                  "(/,' Error when reading input : options replica exchange ',/)");
  repopt.c_rep_exc = s.next_yes("Replica exchange");
  repopt.n_rep_type = s.next_int(0, "Type");
  repopt.vrep_int = s.next_real(0.0, "Intervalle");
  // An entry below 2 is raised to 2.
  repopt.n_rep_exc = std::max(s.next_int(2, "Nombre de replicas"), 2);
  repopt.niter_rep_exc = s.next_int(0, "Periode");
  // The adaptive bias holds only for type 1, so n_rep_type must be set before this line. The read
  // stands left of && so that it takes place whatever the type.
  repopt.cbias_adaptative = s.next_yes("Biais adaptatif") && repopt.n_rep_type == 1;
  repopt.vadapt_rate = s.next_real(0.0, "Taux (%)") / 100.0;  // percent to fraction
  repopt.niter_adapt_bias = std::max(s.next_int(0, "Periode biais"), 1);
  // Here too the read comes first: with the exchange off the answer is still read, then the flag
  // is forced to false.
  repopt.c_rep_qq_zero = s.next_yes("qq zero") && repopt.c_rep_exc;
  repopt.c_rep_bias_pp = s.next_yes("biais pp") && repopt.c_rep_exc;
  // Set before the optional line is tried, so a section without that line leaves the flag false.
  repopt.c_rep_bending = false;
  if (s.optional("       - Smoothing bending energy term")) repopt.c_rep_bending = s.yes("Smoothing bending energy term");
  repopt.n_segname_hre = 0;
  if (s.optional("       - All atoms")) s.value(repopt.n_segname_hre, "All atoms");
}

}  // namespace quendar
