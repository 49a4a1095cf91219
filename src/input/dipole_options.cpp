// Induced-dipole options section.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "state/partage.hpp"

namespace quendar {

void foptmu(int32_t numdon) {
  OptionSection s(numdon, "moments induits",
                  "(/,' Fichier input trop court : options moments induits ',/)",
                  "(/,' Erreur lecture fichier input : options moments induits',/)");
  DipoleOptions& o = partage;
  o.nitermu = s.next_int(1);
  o.nconmu = s.next_int(1);
  o.nconmax = s.next_int(1);
  o.cmcor = s.next_real(0.0);
  o.cpmem = s.next_yes();
  o.cpred = s.next_yes();
  o.nmaxdev = s.next_int(1);
  o.cmcp = false;
  if (!s.optional("     Moments induits predits par Car-Parinello")) return;
  o.cmcp = s.yes();
  o.cmom = s.next_real(0.0);
  // The dipole-momentum temperature is entered in thousands of K.
  o.thaum = 1000.0 * s.next_real(0.0);
}

}  // namespace quendar
