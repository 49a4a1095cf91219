// The accelerated-dynamics section: boosts on the potential and torsional energies.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"

namespace quendar {

// Seven answers are taken in a fixed order. The labels "Energie de coupure" and "alpha" each occur
// twice, so position alone separates the potential boost from the torsional one. coherence later
// refuses either boost together with clim1.
void fopamd(AccelOptions& amdopt, int32_t numdon) {
  OptionSection s(numdon, "aMD", "(/,' Fichier input trop court : options aMD',/)",
                  "(/,' Erreur lecture fichier input : options aMD',/)");
  amdopt.camd_pot = s.next_yes("Boost energie potentielle");
  amdopt.camd_pot_ns = s.next_yes("sans solvatation");
  amdopt.ecut_amd_pot = s.next_real(0.0, "Energie de coupure");
  amdopt.alpha_amd_pot = s.next_real(0.0, "alpha");
  amdopt.camd_tor = s.next_yes("Boost torsions");
  amdopt.ecut_amd_tor = s.next_real(0.0, "Energie de coupure");
  amdopt.alpha_amd_tor = s.next_real(0.0, "alpha");
}

}  // namespace quendar
