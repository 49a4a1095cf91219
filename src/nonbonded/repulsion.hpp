// Exponential (Born–Mayer) repulsion with its box wall, 1-4 corrections, the
// coordination restraint and the three-body repulsion around metal sites.
#pragma once

namespace quendar {

// Adds the repulsion, wall and 1-4 energies to er, the three-body energy (through
// ecou_rep) to ecoup, the coordination restraint to efix, r·dE/dr to virt and the
// gradient to gr (threads' columns; the three-body partners go to gr1). Does
// nothing in the classic force field.
void erepd(const double* x, double& er, double& ecoup, double& virt, double* gr);

// The two serial terms that erepd evaluates after its pair loop. Each adds to column
// 0 of gr (and, for the three-body partners, to gr1) and to virt.
void coordination(const double* x, double* gr, double& virt);
double three_body(const double* x, double* gr, double& virt);

}  // namespace quendar
