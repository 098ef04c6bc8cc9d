// The fixed-step third-order (Bogacki-Shampine) solver, "ode3".
#pragma once

struct SolverInfo;

void Ode3Update(SolverInfo *solverInfo);
