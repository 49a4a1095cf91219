// The optimisation section: line-search mode, convergence exponent, report
// interval and the numbers of steepest-descent and conjugate-gradient steps.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"

namespace quendar {

void foptop(OptimisationOptions& oopt, int32_t numdon) {
  OptionSection s(numdon, "optimisation",
                  "(/,' Fichier input trop court : options optimisation ',/)",
                  "(/,' Erreur lecture fichier input : options optimisation',          /)");
  oopt.nopt = s.next_int(1, "Line search on the gradient");
  oopt.ncong = s.next_int(0, "Convergence exponent");
  // a three-character code no computation uses; the line must still carry a word
  s.read();
  s.word();
  oopt.naffi = s.next_int(0, "Report interval");
  oopt.nsteep = s.next_int(0, "Steepest-descent steps");
  oopt.nconj = s.next_int(0, "Conjugate-gradient steps");
}

}  // namespace quendar
