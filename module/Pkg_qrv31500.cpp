#include "screens/common/ModuleExport.h"
#include "screens/request/Cli_qrv31500.h"

// The package entries. Each unit carries a counter so that its initialisation runs
// once and its finalisation only when the last initialisation is undone; the result
// screen's unit has no work of its own at either point.
namespace {
int requestUnitCount = 0;
}

extern "C" MODULE_EXPORT void Initialize()
{
    if (requestUnitCount++ == 0)
        Cli_qrv31500::Initialization();
}

extern "C" MODULE_EXPORT void Finalize()
{
    if (requestUnitCount > 0 && --requestUnitCount == 0)
        Cli_qrv31500::Finalization();
}
