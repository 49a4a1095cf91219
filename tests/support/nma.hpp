// A small asymmetric molecule for the geometry tests: N-methylacetamide with its
// hydrogens (Å), and its atomic masses (amu).
#pragma once

#include <array>
#include <vector>

namespace quendar::test {

inline const std::vector<std::array<double, 3>> nma_positions = {
    {0.0, 0.0, 0.0},     {1.52, 0.02, 0.05},    {2.1, 1.1, 0.1},   {2.2, -1.15, 0.12},
    {1.7, -2.02, 0.2},   {3.65, -1.2, 0.25},    {-0.37, 1.02, 0.1}, {-0.4, -0.5, 0.9},
    {-0.35, -0.55, -0.85}, {4.0, -0.2, 0.5},    {4.05, -1.6, -0.7}, {3.95, -1.9, 1.05}};
inline const std::vector<double> nma_masses = {12.011, 12.011, 15.999, 14.007, 1.008, 12.011,
                                               1.008,  1.008,  1.008,  1.008,  1.008, 1.008};

}  // namespace quendar::test
