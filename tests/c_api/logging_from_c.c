// A model's logging written in C: every public header is included by a C translation unit,
// and data logging is started, stepped and stopped through them.
#include "logging_from_c.h"

#include <stddef.h>

#include "arrayfile/prepare.h"
#include "arrayfile/qntwriter.h"
#include "arrayfile/stoplogging.h"
#include "driver/driver.h"
#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/datatypes.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "model/model.h"
#include "model/ode3.h"
#include "numeric/nonfinite.h"
#include "public_headers.h" // any header the list above lacks
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"

const char *LogTimeFromC(const char *fileName, double finalTime, double stepSize, int32_t steps) {
  LoggingConfig config = {
      .format = LOG_FORMAT_STRUCT_WITHOUT_TIME,
      .maxRows = 0,
      .decimation = 1,
      .namePrefix = "sx_",
      .timeVarName = "tout",
      .stateVarName = "",
      .finalStateVarName = "",
      .outputVarNames = "",
  };
  const char *status = NULL;
  sx_InitNonFinites();
  sx_BeginDataLogging(&config, finalTime, stepSize, &status);
  if (status != NULL) return status;
  for (int32_t k = 0; k < steps; k++) {
    const double time = (double)k * stepSize;
    status = sx_UpdateLogs(&config, &time);
    if (status != NULL) break;
  }
  sx_StopDataLogging(fileName, &config);
  return status;
}
