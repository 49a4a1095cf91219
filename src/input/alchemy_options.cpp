// The alchemy section: kind of transformation, estimator, windows and their
// lengths, the counted segment and the target class of the positional restraint.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "input/option_lines.hpp"
#include "input/option_lists.hpp"
#include "input/option_words.hpp"
#include "input/section_readers.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

// A value of the section that does not convert: the conversion stop, naming the
// parameter file and the line it was read from.
[[noreturn]] void conversion_at(int32_t numdon, const std::string& what, std::string_view text) {
  io::put(message_unit(), "(//,' Input conversion error in ',a,', line ',i0,' : ',a,' (',a,'), must stop',//)",
          trim(io::name_of(numdon)), io::line_of(numdon), what, std::string(text));
  throw run_stopped(2, "input conversion error");
}

}  // namespace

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
  aopt.calch = s.next_yes("Transformation alchimique");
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
  if (s.optional("     - detail of the parameters altered")) aopt.calch_output = s.yes("detail of the parameters altered");
  // L3: the kind of transformation; the test-area kind carries its area step
  aopt.n_alchem = s.next_int(0, "Type de transformation");
  aopt.alc_file = trim(io::name_of(numdon));
  aopt.kind_line = io::line_of(numdon);
  aopt.segname_line = aopt.class_line = 0;
  if (aopt.calch && (aopt.n_alchem < 0 || aopt.n_alchem > 4))
    fatal("(//,' Error in foptal : the transformation kind must be 0 (the site list), 1 (the solvent),',"
          "' 2 (restraint pulling), 3 (restraint switching) or 4 (test area), not ',i0,', must stop',/,"
          "' In ',a,', line ',i0,//)",
          aopt.n_alchem, aopt.alc_file, aopt.kind_line);
  if (aopt.n_alchem == 4) {
    const std::string step(word_after(s.line(), s.word_last()));
    double v = 0.0;
    if (aopt.calch && !io::try_real(step, v))
      conversion_at(numdon, "the test-area kind 4 needs its area step for the derivates after it", step);
    aopt.dsurface_ta = free_real(columns(s.line(), s.word_last() + 1, line_buffer));
    // The trials scale the interface area by 1 +- ds: a step outside (0, 1) has no
    // trial on one side, and below 1e-8 a trial changes the energy by less than some
    // ten times its rounding (a relative 1e-13 of a box's energy), so that the tension,
    // that change divided by ds, is rounding noise (4.9e-324 gave an infinite one).
    if (aopt.calch && !(aopt.dsurface_ta >= 1e-8 && aopt.dsurface_ta < 1.0))
      fatal("(//,' Error in foptal : the test-area step for the derivates after the kind 4 must lie',"
            "' between 1e-8 and 1, not ',g0,', must stop',/,' In ',a,', line ',i0,//)",
            aopt.dsurface_ta, trim(io::name_of(numdon)), io::line_of(numdon));
  }
  if (!aopt.calch) aopt.n_alchem = 1;
  // L4: estimator
  s.read();
  const std::string_view method = s.word();
  aopt.nmethal = method == "FEP" ? 0 : method == "TI" ? 1 : method == "JAR" ? 2 : -1;
  // L5 to L7: windows, equilibration and sampling steps (in thousands, or an exact
  // count when negative, as the dynamics step counts)
  aopt.nitalch = s.next_int(0, "Nombre de fenetres");
  aopt.ndalch1 = step_count(s.next_int(0, "Equilibration (milliers de pas)"), 1000, "alchemy");
  aopt.ndalch2 = step_count(s.next_int(0, "Production (milliers de pas)"), 1000, "alchemy");
  // L8, optional: the only segment counted
  if (s.optional("     - prise en compte uniquement du segname      :")) {
    aopt.segname_line = io::line_of(numdon);
    const std::string_view w = s.word();
    int64_t v = 0;
    const bool empty = w.empty() || w[0] == ',' || w[0] == '/';
    if (!empty && !(io::try_int(w, v) && v >= INT32_MIN && v <= INT32_MAX))
      conversion_at(numdon, "the segname counted alone must be a sub-element number", w);
    if (!empty) aopt.nsegname_alchemy = int32_t(v);
    if (aopt.nsegname_alchemy < 0)
      fatal("(//,' Error in foptal : the segname counted alone must be a sub-element number, 1 or more (0:',"
            "' all), not ',i0,', must stop',/,' In ',a,', line ',i0,//)",
            aopt.nsegname_alchemy, trim(io::name_of(numdon)), io::line_of(numdon));
  }
  s.read();
  // L10: target class, and with restraint classes its selector, distance and
  // force constant
  const Words words(s.read(), 5);
  aopt.class_line = io::line_of(numdon);
  aopt.nomcla_cible = pad(words.count >= 1 ? words(1) : "", line_buffer);
  if (copt.cancla) {
    aopt.cla_type(1) = pad(words.count >= 2 ? words(2) : "", line_buffer);
    aopt.cla_type(2) = pad(words.count >= 3 ? words(3) : "", line_buffer);
    if (words.count < 5 || !io::try_real(words(4), aopt.cla_dist) || !io::try_real(words(5), copt.ckfix(1)))
      conversion_at(numdon, "the target class line needs its distance and force constant after the selector",
                    trim(columns(s.line(), 1, line_width)));
    // The restraint transformations switch or pull with this constant: a constant
    // that is not positive restrains nothing, or pushes the atoms apart.
    if (aopt.calch && (aopt.n_alchem == 2 || aopt.n_alchem == 3) && !(copt.ckfix(1) > 0.0))
      fatal("(//,' Error in foptal : the restraint transformations need a force constant above 0 on the',"
            "' target class line, not ',g0,', must stop',/,' In ',a,', line ',i0,//)",
            copt.ckfix(1), aopt.alc_file, aopt.class_line);
  }
  s.read();
  if (aopt.n_alchem == 4) aopt.nitalch = 0;
  if (!aopt.calch) aopt.nalch = 0;
}

}  // namespace quendar
