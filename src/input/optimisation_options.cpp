// The optimisation section: line-search mode, convergence exponent, report
// interval and the numbers of steepest-descent and conjugate-gradient steps.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "state/partage.hpp"

namespace quendar {

void foptop(int32_t numdon) {
  OptionSection s(numdon, "optimisation",
                  "(/,' Fichier input trop court : options optimisation ',/)",
                  "(/,' Erreur lecture fichier input : options optimisation',          /)");
  auto& p = partage;
  p.nopt = s.next_int(1);
  p.ncong = s.next_int(0);
  // a three-character code no computation uses; the line must still carry a word
  s.read();
  s.word();
  p.naffi = s.next_int(0);
  p.nsteep = s.next_int(0);
  p.nconj = s.next_int(0);
}

}  // namespace quendar
