#pragma once
#include <cstdint>
namespace quendar {
// Positions SOLV.FFM (open on unit numsolv) after the header of the parameter set cmod_pp.
void name_solv_ffm(int32_t numsolv);
}  // namespace quendar
