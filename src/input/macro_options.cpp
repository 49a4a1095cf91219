// Macroscopic quantities section.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "state/partage.hpp"

namespace quendar {

void foptgm(int32_t numdon) {
  OptionSection s(numdon, "grandeurs macroscopiques",
                  "(/,' Fichier input trop court : grandeurs macroscopiques ',          /)",
                  "(/,' Erreur lecture fichier input : grandeurs macroscopiques')");
  MacroOptions& o = partage;
  o.t = s.next_real(0.0);
  o.p = s.next_real(0.0);
  o.sigma = 0.0;
  if (s.optional("     Nombre d axes de symetrie")) s.value(o.sigma);
  o.cmass_hydrogen = 0.0;
  if (s.optional("     Hydrogen mass")) s.value(o.cmass_hydrogen);
}

}  // namespace quendar
