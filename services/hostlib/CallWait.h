#pragma once

class QEventLoop;

// What the screen shows and lets through while a call waits for its reply with the event
// loop running: the connection's side of it, so that the connection holds no UI.
class TCallWait
{
public:
    virtual ~TCallWait() = default;
    // Runs `loop` until it quits.
    virtual void Run(QEventLoop &loop) = 0;
    // The server holds the call until another generation of the same branch has ended.
    virtual void AwaitsAnotherGeneration() = 0;
};
