// Local frames of hydrogen-bond acceptor molecules and their derivatives.
//
// All four routines read their atoms from, and leave their results in, the calling
// thread's record localh; only the coordinates are passed.
#pragma once

namespace quendar {

// Water-type frame from O, H1, H2: au along the bisector towards O, av from H1 to
// H2, aw along (H2 - O) x (H1 - O).
void repere(const double* x);
// After repere: d(aw)/d(H1) and d(aw)/d(H2).
void gradrep();
// Carbonyl-type frame from O, C, H1, H2: au from C to O, av from H1 to H2, aw along
// (H1 - O) x (O - C).
void repereO(const double* x);
// After repereO: d(au)/d(O), d(av)/d(H2), d(aw)/d(H1), d(aw)/d(C).
void gradrep2();

}  // namespace quendar
