// Relaxation at constant temperature and the quenched (dissipative) dynamics that
// brings a structure into a nearby minimum by damping its momenta.
// Coordinates in Å, momenta in amu·Å/fs, energies in kcal/mol, temperatures in K.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Quenched dynamics of x with the momenta pt: segments of the dynamics step with
// the momenta multiplied by (1 - ckvit) at the start of each segment and after
// every middle step, ckvit raised to 2, 4, 8 times its entry value (never above 1)
// as the structure cools below 10, 5 and 1 K. Stops below 0.1 K or 0.1 kcal/mol of
// kinetic energy, after the segment whose index passes 30000, or (rflo clear) when
// the potential energy has climbed more than four times the kinetic energy above
// the start. tinit: temperature of the incoming momenta, handed to every segment;
// emin: start energy, on return the final one (rflo) or the lower of the two; esum:
// potential minus kinetic energy of the last segment. miter is printed in the
// header of a stored frame's quench (rflo clear; the relaxation's quench prints a
// header of its own). ckvit is as on entry after the call, mordre and diter are 1;
// cdyn is left set. Returns false when the step cap ended the quench (with a
// warning).
bool prodis(Partage& p, Array<double>& x, Array<double>& pt, int32_t miter, double& tinit, double& emin,
            double& esum);

// Work type rel: two stages of dynamics at the temperature t with the momenta
// rescaled exactly to t at every segment start (constraints off, then restored),
// then, as asked, the quench, an optimisation with vibrations, the final energy
// with its decomposition, and the relaxed structure in <name>_rel.xyz (and
// <name>_rel.pdb or <name>.mol). etot receives the final energy.
void mainrel(Partage& p, Array<double>& xd, double& etot);

}  // namespace quendar
