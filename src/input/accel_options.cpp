// The accelerated-dynamics section: boosts on the potential and torsional energies.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "state/partage.hpp"

namespace quendar {

void fopamd(int32_t numdon) {
  OptionSection s(numdon, "aMD", "(/,' Fichier input trop court : options aMD',/)",
                  "(/,' Erreur lecture fichier input : options aMD',/)");
  auto& p = partage;
  p.camd_pot = s.next_yes();
  p.camd_pot_ns = s.next_yes();
  p.ecut_amd_pot = s.next_real(0.0);
  p.alpha_amd_pot = s.next_real(0.0);
  p.camd_tor = s.next_yes();
  p.ecut_amd_tor = s.next_real(0.0);
  p.alpha_amd_tor = s.next_real(0.0);
}

}  // namespace quendar
