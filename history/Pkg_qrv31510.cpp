#include "screens/common/ModuleExport.h"
#include "screens/history/Cli_qrv31510.h"

// The package entries, counted like the request module's: the unit initialises once
// and finalises when the last initialisation is undone.
namespace {
int historyUnitCount = 0;
}

extern "C" MODULE_EXPORT void Initialize()
{
    if (historyUnitCount++ == 0)
        Cli_qrv31510::Initialization();
}

extern "C" MODULE_EXPORT void Finalize()
{
    if (historyUnitCount > 0 && --historyUnitCount == 0)
        Cli_qrv31510::Finalization();
}
