#pragma once

#include "services/hostlib/CallWait.h"

// The host's windows while a call waits: they repaint and the busy overlay animates, but
// what the user types, clicks or closes is dropped, not queued; the overlay's caption
// says when the server waits for another generation.
class TScreenCallWait final : public TCallWait
{
public:
    void Run(QEventLoop &loop) override;
    void AwaitsAnotherGeneration() override;
};
