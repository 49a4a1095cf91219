// Induced-dipole options section.
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"

namespace quendar {

void foptmu(DipoleOptions& dopt, int32_t numdon) {
  OptionSection s(numdon, "moments induits",
                  "(/,' Fichier input trop court : options moments induits ',/)",
                  "(/,' Erreur lecture fichier input : options moments induits',/)");
  dopt.nitermu = s.next_int(1);
  dopt.nconmu = s.next_int(1);
  dopt.nconmax = s.next_int(1);
  dopt.cmcor = s.next_real(0.0);
  dopt.cpmem = s.next_yes();
  dopt.cpred = s.next_yes();
  dopt.nmaxdev = s.next_int(1);
  dopt.cmcp = false;
  if (!s.optional("     Moments induits predits par Car-Parinello")) return;
  dopt.cmcp = s.yes();
  dopt.cmom = s.next_real(0.0);
  // The dipole-momentum temperature is entered in thousands of K.
  dopt.thaum = 1000.0 * s.next_real(0.0);
}

}  // namespace quendar
