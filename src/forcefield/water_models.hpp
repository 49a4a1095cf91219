// Built-in all-atom water models selected by the keyword cmodlh.
#pragma once

namespace quendar {

// cflag true: the model's charges and polarizabilities on every atom of type 10
// (water oxygen) or 21 (water hydrogen); cflag false: the water-pair damping of the
// polarizable models.
void deft3p(bool cflag);

// The model's O-H length (Å) and H-O-H angle (rad); sets the intramolecular constants
// st2, sb1, sb where the model defines them. Unknown keyword: nothing is assigned.
void parwat(double& rt0, double& thet0);

}  // namespace quendar
