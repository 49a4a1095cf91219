#pragma once
namespace quendar {
// Water-model charges and polarizabilities of the water atoms (types 10 and 21).
void deft3p(bool cflag);
}  // namespace quendar
