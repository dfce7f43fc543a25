#include "ArborModules/Reports/ZVideoReportLinux.h"

void ZVideoReportLinux::addNvidiaSensors() {}

void ZVideoReportLinux::addAmdSensors() {}
