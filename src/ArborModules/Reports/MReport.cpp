#include "ArborModules/Reports/MReport.h"

Z_DEFINE_CLASS_NAME(MReport);
Z_DEFINE_CLASS_NAME(ZNetworkReport);
Z_DEFINE_CLASS_NAME(ZMemoryReport);
Z_DEFINE_CLASS_NAME(ZStorageReport);
Z_DEFINE_CLASS_NAME(ZUSBReport);
Z_DEFINE_CLASS_NAME(ZVideoReport);
Z_DEFINE_CLASS_NAME(ZProcessorReport);
Z_DEFINE_CLASS_NAME(ZPrinterReport);
Z_DEFINE_CLASS_NAME(ZBatteryReport);
Z_DEFINE_CLASS_NAME(ZSystemReport);
Z_DEFINE_CLASS_NAME(ZFirewallReport);
Z_DEFINE_CLASS_NAME(ZDefenderReport);
Z_DEFINE_CLASS_NAME(ZUpdatesReport);
