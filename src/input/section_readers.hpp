// Readers of the option sections of the parameter file. Each is called with the
// unit of the open file positioned on the first content line of its section and
// returns with the file positioned after the section's last line. A reader fills
// the option theme of its section (first parameter) and reads or adjusts the
// themes after it.
#pragma once

#include <cstdint>

#include "state/options.hpp"

namespace quendar {

// "|   Options energie   |"; the work codes "dyT rel" become "dyT yos".
void fopte(EnergyOptions& eopt, FileOptions& fopt, int32_t numdon);
// "|   Options moments induits   |"
void foptmu(DipoleOptions& dopt, int32_t numdon);
// "|   Options contraintes   |"
void foptco(ConstraintOptions& copt, const FileOptions& fopt, int32_t numdon);
// "|   Options optimisation   |"
void foptop(OptimisationOptions& oopt, int32_t numdon);
// "|   Grandeurs macroscopiques  |"
void foptgm(MacroOptions& mopt, int32_t numdon);
// "|   Options dynamiques   |"
void foptdm(DynamicsOptions& dyopt, int32_t numdon);
// "|   Options relaxation  |"
void foptre(RelaxationOptions& relopt, int32_t numdon);
// After the whole file: the quench of a relaxation needs a velocity factor that damps
// the momenta (strictly between 0 and 1).
void check_relaxation(const FileOptions& fopt, const RelaxationOptions& relopt, const TrajectoryOptions& topt);
// trajectory analysis, and "|  Options convert binary  |"
void foptan(TrajectoryOptions& topt, SelectionOptions& sel, SolventAnalysisOptions& sopt,
            const FileOptions& fopt, const ConstraintOptions& copt, int32_t numdon);
// "|     Options Alchemy    |"; the restraint class sets the first force constant.
void foptal(AlchemyOptions& aopt, ConstraintOptions& copt, int32_t numdon);
// "|     Options Replica Exchange     |"
void foprep(ReplicaOptions& repopt, int32_t numdon);
// "|   Options accelerated dynamique   |"
void fopamd(AccelOptions& amdopt, int32_t numdon);

}  // namespace quendar
