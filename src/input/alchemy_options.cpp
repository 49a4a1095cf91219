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

void foptal(AlchemyOptions& aopt, ConstraintOptions& copt, int32_t numdon) {
  // One message for an end of file and a read error on every line.
  OptionSection s(numdon, "alchemy", "(/,' Error in foptal ',/)", "(/,' Error in foptal ',/)");
  aopt.calch = false;
  aopt.cfull_alc = false;
  aopt.capprox_alc = true;
  aopt.nconmax_alc = 0;
  aopt.calch_output = false;
  aopt.n_alchem = 0;
  aopt.nmethal = 1;
  aopt.nitalch = 0;
  aopt.ndalch1 = 0;
  aopt.ndalch2 = 0;
  aopt.nalcm = 50;
  aopt.nsegname_alchemy = 0;
  aopt.nalch = 0;
  aopt.malch.fill(0);
  aopt.cpalch.fill(0.0);

  // L1: "Yes", then "full", then an optional integer
  aopt.calch = s.next_yes();
  const std::string rest = s.line().substr(static_cast<size_t>(s.word_last()));
  const Words after(rest, 2);
  const std::string second = after.count >= 1 ? std::string(after(1)) : "";
  aopt.cfull_alc = second.compare(0, 4, "full") == 0;
  if (after.count >= 2) aopt.nconmax_alc = free_int(after(2));
  if (aopt.calch && !aopt.cfull_alc) {
    io::put(message_unit(), "(/,' Error in foptal : option ',a6,' non supported, use full instead, must stop ',/)",
            pad(second, 6));
    shutdown0("foptal", __LINE__);
  }
  // L2, optional: detailed print of the altered parameters
  if (s.optional("     - detail of the parameters altered")) aopt.calch_output = s.yes();
  // L3: the kind of transformation; the test-area kind carries its area step
  aopt.n_alchem = s.next_int(0);
  // The kinds of transformation are 0 (the site list), 1 (decoupling from the
  // pseudo-particle solvent), 2 and 3 (restraint classes) and 4 (test area); another
  // number would run no transformation at all.
  if (aopt.calch && (aopt.n_alchem < 0 || aopt.n_alchem > 4))
    s.refuse("Type de transformation " + std::to_string(aopt.n_alchem) + " outside its range, 0 to 4");
  if (aopt.n_alchem == 4) aopt.dsurface_ta = free_real(columns(s.line(), s.word_last() + 1, line_buffer));
  if (!aopt.calch) aopt.n_alchem = 1;
  // L4: estimator
  s.read();
  const std::string_view method = s.word();
  aopt.nmethal = method == "FEP" ? 0 : method == "TI" ? 1 : method == "JAR" ? 2 : -1;
  // L5 to L7: windows, equilibration and sampling steps (in thousands, or an exact
  // count when negative, as the dynamics step counts)
  aopt.nitalch = s.next_int(0);
  aopt.ndalch1 = step_count(s.next_int(0), 1000, "alchemy");
  aopt.ndalch2 = step_count(s.next_int(0), 1000, "alchemy");
  // L8, optional: the only segment counted
  if (s.optional("     - prise en compte uniquement du segname      :")) s.value(aopt.nsegname_alchemy);
  s.read();
  // L10: target class, and with restraint classes its selector, distance and
  // force constant
  const Words words(s.read(), 5);
  aopt.nomcla_cible = pad(words.count >= 1 ? words(1) : "", line_buffer);
  if (copt.cancla) {
    aopt.cla_type(1) = pad(words.count >= 2 ? words(2) : "", line_buffer);
    aopt.cla_type(2) = pad(words.count >= 3 ? words(3) : "", line_buffer);
    if (words.count < 5) io::conversion_error("restraint class distance and force constant",
                                              columns(s.line(), 1, line_width));
    aopt.cla_dist = free_real(words(4));
    copt.ckfix(1) = free_real(words(5));
  }
  s.read();
  if (aopt.n_alchem == 4) aopt.nitalch = 0;
  if (!aopt.calch) aopt.nalch = 0;
}

}  // namespace quendar
