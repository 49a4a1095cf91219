// The option checks' view of a whole test record: every theme the checks touch,
// bound to the record's own.
#pragma once

#include "input/coherence.hpp"
#include "state/partage.hpp"

namespace quendar::test {

inline CoherenceView coherence_view(Partage& p) {
  const Themes t(p);
  return {t.fopt, t.eopt, t.dopt, t.mopt, t.dyopt, t.copt, t.topt, t.sopt, t.aopt, t.repopt,
          t.amdopt, t.run, t.st, t.top, t.chk, t.rt, t.ff, t.grp, t.ls, t.dyn};
}

}  // namespace quendar::test
