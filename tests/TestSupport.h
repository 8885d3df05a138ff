#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace TestSupport {

// Waits (event loop running) for a modal message box, records its text and closes it.
// Runs `action` meanwhile; returns the text, empty if no box appeared.
QString TextOfMessageBoxDuring(const std::function<void()> &action, int timeoutMs = 5000);

// Runs `check` from the event loop once a modal widget is up (to inspect and end a
// ShowModal from inside).
void WhenModal(const std::function<void(QWidget *modal)> &check);

} // namespace TestSupport
