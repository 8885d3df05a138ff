#pragma once

// The module is built with hidden visibility; what the host and other modules may
// reach (entries, exported variables and routines) is marked with this.
#define MODULE_EXPORT __attribute__((visibility("default")))
