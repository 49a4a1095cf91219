// Readers of the option sections of the parameter file. Each is called with the
// unit of the open file positioned on the first content line of its section and
// returns with the file positioned after the section's last line.
#pragma once

#include <cstdint>

namespace quendar {

void fopte(int32_t numdon);   // "|   Options energie   |"
void foptmu(int32_t numdon);  // "|   Options moments induits   |"
void foptco(int32_t numdon);  // "|   Options contraintes   |"
void foptop(int32_t numdon);  // "|   Options optimisation   |"
void foptgm(int32_t numdon);  // "|   Grandeurs macroscopiques  |"
void foptdm(int32_t numdon);  // "|   Options dynamiques   |"
void foptre(int32_t numdon);  // "|   Options relaxation  |"
void foptan(int32_t numdon);  // trajectory analysis, and "|  Options convert binary  |"
void foptal(int32_t numdon);  // "|     Options Alchemy    |"
void foprep(int32_t numdon);  // "|     Options Replica Exchange     |"
void fopamd(int32_t numdon);  // "|   Options accelerated dynamique   |"

}  // namespace quendar
