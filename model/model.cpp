// The protomod model: the one static instance with its state vector and logging configuration,
// and the initialize, step, derivatives and terminate functions.
//
// The folder: the model here (its record in model.h); the ode3 solver (ode3.cpp, its
// interface to the model in ode3.h), which reaches the model only through that interface; and
// the arithmetic of one step that both share (private/ode3stages.h).
#include "model/model.h"

#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "model/ode3.h"
#include "model/private/ode3stages.h"
#include "numeric/nonfinite.h"
#include "numeric/private/rounding.h"

#ifndef PROTOMOD_STOP_TIME
#define PROTOMOD_STOP_TIME 0.025
#endif

namespace {

constexpr double startTime = 0.0;
constexpr double stopTimeSetting = PROTOMOD_STOP_TIME;
constexpr double fixedStepSize = 0.0001;
// The fixed step times the spacing of doubles at 1.0: absorbs the rounding of step × count.
constexpr double stopTolerancePerStep = 2.2204460492503132e-20;
static_assert(stopTolerancePerStep == fixedStepSize * 0x1p-52);
constexpr double noStopTime = -1.0;
constexpr double highWordWeight = 4294967296.0; // 2^32
constexpr double initialState = 0.0;
constexpr double derivativeValue = 0.0;
const char solverName[] = "ode3";
const char finishMessage[] = "Simulation finished";

ModelInstance instance;
double continuousStates[1];
LoggingConfig loggingConfiguration;

void fillLoggingConfig(LoggingConfig *config) {
  config->stateSignalInfo = nullptr;
  config->stateSignalPtrs = nullptr;
  config->timeVarName = "tout";
  config->stateVarName = "";      // no state logging
  config->finalStateVarName = ""; // no final-state logging
  config->namePrefix = "sx_";
  config->format = LOG_FORMAT_STRUCT_WITHOUT_TIME;
  config->maxRows = 0; // no row limit
  config->decimation = 1;
  config->outputVarNames = ""; // no output logging
  config->outputSignalInfo = nullptr;
  config->outputSignalPtrs = nullptr;
}

// The end of the coming step from the count of completed steps, so that time carries no
// rounding error accumulated over the run.
double stepEndTimeFromTicks(uint32_t tickLow, uint32_t tickHigh, double stepSize) {
  const uint32_t nextTickLow = tickLow + 1U;
  if (nextTickLow == 0) {
    const uint32_t nextTickHigh = tickHigh + 1U;
    return highWordWeight * (static_cast<double>(nextTickHigh) * stepSize);
  }
  return sxi_RoundedProduct(static_cast<double>(nextTickLow), stepSize) +
         sxi_RoundedProduct(highWordWeight, static_cast<double>(tickHigh) * stepSize);
}

// True once the steps completed have reached the stop time; NaN on either side also stops.
bool stopTimeReached(const ModelInstance *model) {
  const double completedSteps =
      static_cast<double>(model->stepCountLow) +
      sxi_RoundedProduct(highWordWeight, static_cast<double>(model->stepCountHigh));
  return !(model->stopTime - sxi_RoundedProduct(fixedStepSize, completedSteps) >
           stopTolerancePerStep * completedSteps);
}

} // namespace

ModelInstance *modelInstance = &instance;

void ModelInitialize() {
  sx_InitNonFinites();

  ModelInstance *model = modelInstance;
  *model = ModelInstance{};

  SolverInfo *solver = &model->solverInfo;
  solver->stepKindPtr = &model->stepKind;
  solver->timePtrPtr = &model->timePtr;
  solver->stepSizePtr = &model->stepSize;
  solver->derivsPtr = &model->derivs;
  solver->statesPtr = &model->contStates;
  *solver->stepKindPtr = MAJOR_STEP;

  model->odeWork[0] = model->odeY;
  model->odeWork[1] = model->odeF0;
  model->odeWork[2] = model->odeF1;
  model->odeWork[3] = model->odeF2;
  model->contStates = continuousStates;
  solver->work = model->odeWork;
  solver->solverName = solverName;
  model->timePtr = model->taskTime;
  model->stopTime = stopTimeSetting;
  model->stepSize = fixedStepSize;

  model->loggingConfig = &loggingConfiguration;
  fillLoggingConfig(model->loggingConfig);

  model->contStates[0] = 0.0;

  // A failed start leaves its text in errorStatus, so the run makes no step.
  sx_BeginDataLoggingAt(model->loggingConfig, startTime, model->stopTime, model->stepSize,
                        &model->errorStatus);

  model->contStates[0] = initialState;
}

namespace {

// The model functions as the major step's solver stages call them, inlined there. The solver
// has just set the step kind to minor, and a minor step of this model computes nothing: it has
// no outputs.
void minorStepOfThisModel() {}
void derivativesOfThisModel() {
  modelInstance->derivs[0] = derivativeValue;
}

} // namespace

void ModelStep() {
  ModelInstance *model = modelInstance;
  SolverInfo *solver = &model->solverInfo;
  // A minor step runs at the stage time the solver has written into taskTime; this model has
  // no outputs, so there is nothing to compute then.
  if (model->stepKind != MAJOR_STEP) return;

  solver->stepEndTime = stepEndTimeFromTicks(model->tickLow, model->tickHigh, model->stepSize);
  sx_UpdateLogs(model->loggingConfig, model->timePtr); // the time at the start of the step
  // The rest of the step works on the instance as the stages' derivatives reach it, read after
  // the call, so that the compiler sees one instance and forwards what the stages store.
  model = modelInstance;
  solver = &model->solverInfo;

  if (model->stopTime != noStopTime && stopTimeReached(model)) {
    model->errorStatus = finishMessage;
  }
  // The solver's step (also in the step that has just reached the stop time), on the places
  // ModelInitialize wired its SolverInfo to.
  const Ode3Places places = {
      &model->stepKind,
      model->timePtr,
      model->contStates,
      model->odeY,
      {model->odeF0, model->odeF1, model->odeF2},
      &model->derivs,
      &solver->stepEndTime,
  };
  sxi_Ode3Step(&places, model->stepSize, minorStepOfThisModel, derivativesOfThisModel);

  model->tickLow += 1U;
  if (model->tickLow == 0) model->tickHigh += 1U;
  model->taskTime[0] = solver->stepEndTime;
  model->stepCountLow += 1U;
  if (model->stepCountLow == 0) model->stepCountHigh += 1U;
}

void ModelDerivatives() {
  modelInstance->derivs[0] = derivativeValue;
}

void ModelTerminate() {}
