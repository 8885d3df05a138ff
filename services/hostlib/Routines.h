#pragma once

#include "services/hostlib/Export.h"

#include <QString>

#include <functional>

class TDataPacket;
class TForm;
struct TServerResult;
struct QMetaObject;

// The host's current branch code.
HOSTLIB_EXPORT QString FiliProc();
// The application server's host and port.
HOSTLIB_EXPORT QString WebURL();
HOSTLIB_EXPORT int WebPort();

// True for an empty text, one of blanks only, or the text of an empty date edit
// (blanks and date separators).
HOSTLIB_EXPORT bool EmptyString(const QString &text);

// A branch code in the form the FILIAL table holds it: blanks trimmed, upper case,
// left-padded with zeros to the width ("12" -> "0012", " sp" -> "00SP"). A code
// longer than the width is kept whole (it cannot match and says so when looked up).
HOSTLIB_EXPORT QString Ajusta(const QString &code, int width);

// The data packet of a server method's result (TAppServer::Call). A wrapper that
// reports a failure raises an Exception with the server's message as it came; one
// that is malformed raises an Exception that says so. The flag and the number keep
// the calls' shape (every call passes True and 0); a failure always raises, since
// nothing could be returned for it that is not a wrong answer.
HOSTLIB_EXPORT TDataPacket CheckResultServ(const TServerResult &result, bool raiseOnFailure = true, int mode = 0);

// Translates a form's texts in place (caption, labels, button and group captions,
// hints, accessible names, grid titles, lookup titles and empty texts, weekday names,
// the texts of its message tables and its fields' titles) through the installed
// catalogues, in the form's class as context. With no
// catalogue for the language (pt_BR is the source language) the texts stay as they are.
HOSTLIB_EXPORT void Trad(TForm *form);

// The unload notice: a module's screen announces its destruction with its class and
// itself. It returns at once; the host acts on it later, from its event loop.
HOSTLIB_EXPORT void SetUnloadBPL(const QMetaObject &formClass, TForm *form);

// The host's receiver of unload notices.
using TUnloadHandler = std::function<void(const QMetaObject &formClass, TForm *form)>;
HOSTLIB_EXPORT void SetUnloadHandler(TUnloadHandler handler);
