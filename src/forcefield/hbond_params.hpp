// Hydrogen-bond parameter sets and flexible-water constants of LIAH.FFM, and the
// charge-transfer sets of MET.FFM.
#pragma once

namespace quendar {

void readlh(bool cextract);
void readtc(bool cextract);

// Coefficients of P(θ) = dlh0 + dlh3 x^3 + dlh4 x^4 + dlh5 x^5, x = θ - π/2, that
// joins the double Gaussian exp(gtlh (θ-th0)^2) + exp(gtlh (θ+th0)^2) at th0 with
// equal value, slope and curvature and is flat at π/2 (gtlh < 0, th0 in rad).
void polylh(double gtlh, double th0, double& dlh0, double& dlh3, double& dlh4, double& dlh5);

}  // namespace quendar
