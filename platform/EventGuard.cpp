/*
 * Sorts the exception in flight by type: an abort is dropped, anything else goes to the
 * application's display, or to the log while Application is null.
 */
#include "platform/EventGuard.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"

#include <QDebug>

void Guard::HandleCurrentException() noexcept
{
    try {
        try {
            // Rethrows the exception the caller is handling so its type can be matched; with none
            // active this would terminate the program.
            throw;
        } catch (const EAbort &) {
        } catch (const std::exception &e) {
            if (Application)
                Application->HandleException(e);
            else
                qWarning("Unhandled exception: %s", e.what());
        } catch (...) {
            const Exception unknown(QStringLiteral("Erro desconhecido."));
            if (Application)
                Application->HandleException(unknown);
            else
                qWarning("Unhandled exception of an unknown type");
        }
    } catch (...) {
        // The display itself failed; nothing sensible is left to do but say so.
        qWarning("The exception display raised an exception");
    }
}
