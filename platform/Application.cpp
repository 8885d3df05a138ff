/*
 * Keeps the application's forms in creation order, routes exceptions from event handlers to their
 * display and maps the screen cursor onto Qt's override cursor. CreateForm calls Adopt before a
 * form's creation handler and Discard when that handler throws. The list holds QPointers, so a
 * form deleted elsewhere leaves a null entry that is skipped or removed.
 */
#include "platform/Application.h"

#include "platform/EventGuard.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>

#include <algorithm>

TApplication *Application = nullptr;
static TScreen theScreen;
TScreen *Screen = &theScreen;

TApplication::TApplication()
{
    Application = this;
    // The screens' sizes were made for "MS Sans Serif" 8 (13 pixels high, "Filial" in
    // bold 27 wide). Of the faces the product installs, DejaVu Sans Condensed measures
    // closest: the same height, the same 27 pixels, 299 for the result heading's 306;
    // fontconfig's usual fallback, DejaVu Sans, is about a tenth wider and cuts texts.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"));
}

TApplication::~TApplication()
{
    // Done while Application is still set, so that destruction handlers can reach it.
    DestroyForms();
    // Screen outlives this object, so a cursor left set would carry over to the next TApplication
    // of the process.
    Screen->setCursor(crDefault);
    if (Application == this)
        Application = nullptr;
}

QList<TForm *> TApplication::Forms() const
{
    QList<TForm *> forms;
    for (const auto &form : m_forms)
        if (form)
            forms.append(form);
    return forms;
}

void TApplication::Adopt(TForm *form)
{
    m_forms.removeAll(nullptr);
    m_forms.append(form);
    // m_mainForm is a QPointer: once the main form is destroyed, the next form adopted takes its
    // place.
    if (!m_mainForm)
        m_mainForm = form;
}

// The form leaves the list before it is deleted. BeforeDestruction is not called, unlike in
// DestroyForms, because the creation never finished.
void TApplication::Discard(TForm *form)
{
    m_forms.removeAll(form);
    if (m_mainForm == form)
        m_mainForm = nullptr;
    delete form;
}

bool TApplication::HelpContext(int context)
{
    return OnHelp ? OnHelp(context) : false;
}

void TApplication::HandleException(const std::exception &error)
{
    if (dynamic_cast<const EAbort *>(&error))
        return;
    if (OnException)
        OnException(error);
    else
        ShowException(error);
}

void TApplication::ShowException(const std::exception &error)
{
    const auto *e = dynamic_cast<const Exception *>(&error);
    const QString text = e ? e->Message() : QString::fromUtf8(error.what());
    QMessageBox box(QMessageBox::Critical, m_title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ExceptionDialog"));
    box.exec();
}

void TApplication::Terminate()
{
    QCoreApplication::quit();
}

void TApplication::DestroyForms()
{
    while (!m_forms.isEmpty()) {
        // Taken off the list before its handler runs, and the list is read again each round, so a
        // handler may itself create or delete forms.
        QPointer<TForm> form = m_forms.takeLast();
        if (!form)
            continue;
        form->BeforeDestruction();
        delete form.data();
    }
}

void TScreen::setCursor(TCursor cursor)
{
    if (cursor == m_cursor)
        return;
    auto shape = [](TCursor c) {
        switch (c) {
        case crArrow: return Qt::ArrowCursor;
        case crCross: return Qt::CrossCursor;
        case crIBeam: return Qt::IBeamCursor;
        case crHourGlass: return Qt::WaitCursor;
        case crNo: return Qt::ForbiddenCursor;
        case crAppStart: return Qt::BusyCursor;
        case crHandPoint: return Qt::PointingHandCursor;
        default: return Qt::ArrowCursor;
        }
    };
    // Qt stacks override cursors. The first one set is pushed and later ones replace it, so
    // crHourGlass followed by crHandPoint leaves one entry, not two.
    const bool hadOverride = m_cursor != crDefault;
    m_cursor = cursor;
    if (cursor == crDefault) {
        // Empties the whole stack, including overrides that other code has pushed.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    } else if (hadOverride && QGuiApplication::overrideCursor()) {
        QGuiApplication::changeOverrideCursor(QCursor(shape(cursor)));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shape(cursor)));
    }
}

TForm *TScreen::ActiveForm() const
{
    QWidget *window = QApplication::activeWindow();
    if (!window && QApplication::focusWidget())
        window = QApplication::focusWidget()->window();
    auto *form = qobject_cast<TForm *>(window);
    // An MDI child is not a window of its own to Qt, so the active window is the main form and the
    // child has to be looked up. With no active child the main form is the answer.
    if (form && form->MDIClient()) {
        if (QMdiSubWindow *sub = form->MDIClient()->activeSubWindow())
            if (auto *child = qobject_cast<TForm *>(sub->widget()))
                return child;
    }
    return form;
}
