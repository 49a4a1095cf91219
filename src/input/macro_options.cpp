// Macroscopic quantities section.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"

namespace quendar {

void foptgm(MacroOptions& mopt, int32_t numdon) {
  OptionSection s(numdon, "grandeurs macroscopiques",
                  "(/,' Fichier input trop court : grandeurs macroscopiques ',          /)",
                  "(/,' Erreur lecture fichier input : grandeurs macroscopiques')");
  mopt.t = s.next_real(0.0);
  mopt.p = s.next_real(0.0);
  mopt.sigma = 0.0;
  if (s.optional("     Nombre d axes de symetrie")) s.value(mopt.sigma);
  mopt.cmass_hydrogen = 0.0;
  if (s.optional("     Hydrogen mass")) s.value(mopt.cmass_hydrogen);
}

}  // namespace quendar
