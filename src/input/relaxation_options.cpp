// The relaxation section: its length and first phase (both given in hundreds of
// steps) and what follows the relaxation.
#include "input/option_lines.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"
#include "state/partage.hpp"

namespace quendar {

void foptre(int32_t numdon) {
  OptionSection s(numdon, "relaxation", "(/,' Fichier input trop court : options relaxation',/)",
                  "(/,' Erreur lecture fichier input : options relaxation ',/)");
  auto& p = partage;
  p.nmaxrel = s.next_int(0);
  p.nconca = s.next_int(0);
  // two integers and a real that no computation uses, still converted
  s.next_int(0);
  s.next_int(0);
  s.next_real(0.0);
  p.crnco = s.next_yes();
  p.crque = s.next_yes();
  p.cropt = s.next_yes();
  p.crvib = s.next_yes();
  p.nmaxrel = scaled(p.nmaxrel, 100, "relaxation");
  p.nconca = scaled(p.nconca, 100, "relaxation");
}

}  // namespace quendar
