// Macroscopic quantities section.
#include <cmath>

#include "base/errors.hpp"
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"

namespace quendar {

namespace {
constexpr double max_temperature = 1.0e5;  // K
}  // namespace

void foptgm(MacroOptions& mopt, int32_t numdon) {
  OptionSection s(numdon, "grandeurs macroscopiques",
                  "(/,' Fichier input trop court : grandeurs macroscopiques ',          /)",
                  "(/,' Erreur lecture fichier input : grandeurs macroscopiques')");
  mopt.t = s.next_real(0.0, "Temperature");
  // A temperature the thermostats, the velocity draw and the listings can use:
  // 0 (no thermal motion) up to below 100000 K.
  if (!(std::isfinite(mopt.t) && mopt.t >= 0.0 && mopt.t < max_temperature))
    fatal("(//,' Grandeurs macroscopiques : Temperature ',es12.4,' K outside 0 .. 100000 K, must stop',//)", mopt.t);
  mopt.p = s.next_real(0.0, "Pression");
  mopt.sigma = 0.0;
  if (s.optional("     Nombre d axes de symetrie")) s.value(mopt.sigma, "Nombre d axes de symetrie");
  mopt.cmass_hydrogen = 0.0;
  if (s.optional("     Hydrogen mass")) s.value(mopt.cmass_hydrogen, "Hydrogen mass");
}

}  // namespace quendar
