// The alchemy section: kind of transformation, estimator, windows and their
// lengths, the counted segment and the target class of the positional restraint.
#include <string>

#include "base/errors.hpp"
#include "input/option_lines.hpp"
#include "input/option_lists.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"
#include "io/format.hpp"
#include "io/input.hpp"

namespace quendar {

void foptal(AlchemyOptions& alopt, ConstraintOptions& copt, int32_t numdon) {
  // One message for an end of file and a read error on every line.
  OptionSection s(numdon, "alchemy", "(/,' Error in foptal ',/)", "(/,' Error in foptal ',/)");
  alopt.calch = false;
  alopt.cfull_alc = false;
  alopt.capprox_alc = true;
  alopt.nconmax_alc = 0;
  alopt.calch_output = false;
  alopt.n_alchem = 0;
  alopt.nmethal = 1;
  alopt.nitalch = 0;
  alopt.ndalch1 = 0;
  alopt.ndalch2 = 0;
  alopt.nalcm = 50;
  alopt.nsegname_alchemy = 0;
  alopt.nalch = 0;
  alopt.malch.fill(0);
  alopt.cpalch.fill(0.0);

  // L1: "Yes", then "full", then an optional integer
  alopt.calch = s.next_yes();
  const std::string rest = s.line().substr(static_cast<size_t>(s.word_last()));
  const Words after(rest, 2);
  const std::string second = after.count >= 1 ? std::string(after(1)) : "";
  alopt.cfull_alc = second.compare(0, 4, "full") == 0;
  if (after.count >= 2) alopt.nconmax_alc = free_int(after(2));
  if (alopt.calch && !alopt.cfull_alc) {
    io::put(message_unit(), "(/,' Error in foptal : option ',a6,' non supported, use full instead, must stop ',/)",
            pad(second, 6));
    shutdown0("foptal", __LINE__);
  }
  // L2, optional: detailed print of the altered parameters
  if (s.optional("     - detail of the parameters altered")) alopt.calch_output = s.yes();
  // L3: the kind of transformation; the test-area kind carries its area step
  alopt.n_alchem = s.next_int(0);
  if (alopt.n_alchem == 4) alopt.dsurface_ta = free_real(columns(s.line(), s.word_last() + 1, line_buffer));
  if (!alopt.calch) alopt.n_alchem = 1;
  // L4: estimator
  s.read();
  const std::string_view method = s.word();
  alopt.nmethal = method == "FEP" ? 0 : method == "TI" ? 1 : method == "JAR" ? 2 : -1;
  // L5 to L7: windows, equilibration and sampling steps (read in thousands)
  alopt.nitalch = s.next_int(0);
  alopt.ndalch1 = scaled(s.next_int(0), 1000, "alchemy");
  alopt.ndalch2 = scaled(s.next_int(0), 1000, "alchemy");
  // L8, optional: the only segment counted
  if (s.optional("     - prise en compte uniquement du segname      :")) s.value(alopt.nsegname_alchemy);
  s.read();
  // L10: target class, and with restraint classes its selector, distance and
  // force constant
  const Words words(s.read(), 5);
  alopt.nomcla_cible = pad(words.count >= 1 ? words(1) : "", line_buffer);
  if (copt.cancla) {
    alopt.cla_type(1) = pad(words.count >= 2 ? words(2) : "", line_buffer);
    alopt.cla_type(2) = pad(words.count >= 3 ? words(3) : "", line_buffer);
    if (words.count < 5) io::conversion_error("restraint class distance and force constant",
                                              columns(s.line(), 1, line_width));
    alopt.cla_dist = free_real(words(4));
    copt.ckfix(1) = free_real(words(5));
  }
  s.read();
  if (alopt.n_alchem == 4) alopt.nitalch = 0;
  if (!alopt.calch) alopt.nalch = 0;
}

}  // namespace quendar
