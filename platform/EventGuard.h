#pragma once

#include "platform/Export.h"

#include <QObject>

#include <utility>

// Exceptions never cross Qt: everything the platform runs from a Qt signal or event
// goes through Guard::Run. The silent abort ends the action quietly; any other
// exception goes to the application's exception display.
namespace Guard {

// Call only from inside a catch block.
PLATFORM_EXPORT void HandleCurrentException() noexcept;

template<class F>
void Run(F &&f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        HandleCurrentException();
    }
}

// Connects a signal to a callable that runs under the guard.
template<class Sender, class Signal, class F>
QMetaObject::Connection Connect(Sender *sender, Signal signal, const QObject *context, F f)
{
    return QObject::connect(sender, signal, context, [f = std::move(f)](auto &&...args) {
        Run([&] { f(std::forward<decltype(args)>(args)...); });
    });
}

} // namespace Guard
