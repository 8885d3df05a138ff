#pragma once

// The JSON-RPC codes moved to the server; the listening side still includes them here.
#include "server/RpcError.h"
