#pragma once

#include "services/hostlib/Export.h"

#include <QString>

#include <functional>

class TForm;
struct QMetaObject;

// The host's current branch code.
HOSTLIB_EXPORT QString FiliProc();
// The application server's host and port.
HOSTLIB_EXPORT QString WebURL();
HOSTLIB_EXPORT int WebPort();

// Translates a form's texts in place (caption, labels, button and group captions,
// hints) through the installed catalogues, in the form's class as context. With no
// catalogue for the language (pt_BR is the source language) the texts stay as they are.
HOSTLIB_EXPORT void Trad(TForm *form);

// The unload notice: a module's screen announces its destruction with its class and
// itself. It returns at once; the host acts on it later, from its event loop.
HOSTLIB_EXPORT void SetUnloadBPL(const QMetaObject &formClass, TForm *form);

// The host's receiver of unload notices.
using TUnloadHandler = std::function<void(const QMetaObject &formClass, TForm *form)>;
HOSTLIB_EXPORT void SetUnloadHandler(TUnloadHandler handler);
