// Field of the fixed charges at the polarizable atoms: the full range (all pairs
// without images for the direct method) and the short range of the two-level split,
// both with the exponential damping correction of near charges.
#pragma once

namespace quendar {

// Full-range field by the long-range method; leaves the damping correction in esc.
void electric_field_full(const double* x, double* eelec);
// Short-range field over the charge-field list, switched to zero at rswap; the
// damping correction is computed (cflag) or taken from esc.
void electric_field(bool cflag, const double* x, double* eelec);
// All-pairs field without periodic images.
void electric2(const double* x, double* eelec);

}  // namespace quendar
