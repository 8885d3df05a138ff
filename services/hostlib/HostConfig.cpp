/*
 * Holds one process-wide configuration, built on first use and replaced whole by the setter.
 */
#include "services/hostlib/HostConfig.h"

namespace {
THostConfig &current()
{
    static THostConfig config;
    return config;
}
} // namespace

const THostConfig &HostConfig()
{
    return current();
}

void SetHostConfig(const THostConfig &config)
{
    current() = config;
}
