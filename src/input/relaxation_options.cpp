// The relaxation section: its length and first phase (both given in hundreds of
// steps) and what follows the relaxation.
#include <string>

#include "input/option_lines.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"

#include "base/errors.hpp"

namespace quendar {

void foptre(RelaxationOptions& relopt, int32_t numdon) {
  OptionSection s(numdon, "relaxation", "(/,' Fichier input trop court : options relaxation',/)",
                  "(/,' Erreur lecture fichier input : options relaxation ',/)");
  // The lengths count steps: below 0 the stages would run another count than asked.
  relopt.nmaxrel = s.next_int(0);
  if (relopt.nmaxrel < 0)
    s.refuse("Nombre de pas (centaines) " + std::to_string(relopt.nmaxrel) + " outside its range, 0 or above");
  relopt.nconca = s.next_int(0);
  if (relopt.nconca < 0)
    s.refuse("Premiere phase (centaines) " + std::to_string(relopt.nconca) + " outside its range, 0 or above");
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

void check_relaxation(const FileOptions& fopt, const RelaxationOptions& relopt, const TrajectoryOptions& topt) {
  if (fopt.work != WorkType::rel) return;
  // The quench multiplies the momenta by 1 - ckvit: 0 would not damp them, 1 or more
  // would stop or flip them, below 0 would heat the structure.
  if (relopt.crque && !(topt.ckvit > 0.0 && topt.ckvit < 1.0))
    fatal("(//,' Error : the quench (Trempe) needs facteur de vitesse (options analyse de trajectoire)',"
          "' strictly between 0 and 1000, read ',f12.3,', must stop',//)",
          1000.0 * topt.ckvit);
}

}  // namespace quendar
