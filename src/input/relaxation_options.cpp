// The relaxation section: its length and first phase (both given in hundreds of
// steps) and what follows the relaxation.
#include "input/option_lines.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"

namespace quendar {

void foptre(RelaxationOptions& relopt, int32_t numdon) {
  OptionSection s(numdon, "relaxation", "(/,' Fichier input trop court : options relaxation',/)",
                  "(/,' Erreur lecture fichier input : options relaxation ',/)");
  relopt.nmaxrel = s.next_int(0);
  relopt.nconca = s.next_int(0);
  // two integers and a real that no computation uses, still converted
  s.next_int(0);
  s.next_int(0);
  s.next_real(0.0);
  relopt.crnco = s.next_yes();
  relopt.crque = s.next_yes();
  relopt.cropt = s.next_yes();
  relopt.crvib = s.next_yes();
  relopt.nmaxrel = scaled(relopt.nmaxrel, 100, "relaxation");
  relopt.nconca = scaled(relopt.nconca, 100, "relaxation");
}

}  // namespace quendar
