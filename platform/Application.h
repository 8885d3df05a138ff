#pragma once

#include "platform/Export.h"
#include "platform/Form.h"
#include "platform/Types.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <type_traits>

// The application object: creates and owns the screens, knows the main form, shows
// help for a context and displays the exceptions that leave event handlers. The host
// makes one, after its QApplication.
class PLATFORM_EXPORT TApplication : public QObject
{
    Q_OBJECT
public:
    TApplication();
    ~TApplication() override;

    // Creates a form owned by the application. `ref` is assigned before the creation
    // handler runs; when creation fails it is reset to null and the exception passes on.
    // The first form created this way is the main form.
    template<class T>
    void CreateForm(T *&ref)
    {
        static_assert(std::is_base_of_v<TForm, T>);
        T *form = new T();
        ref = form;
        try {
            Adopt(form);
            form->AfterConstruction();
        } catch (...) {
            ref = nullptr;
            Discard(form);
            throw;
        }
    }

    TForm *MainForm() const { return m_mainForm; }
    QList<TForm *> Forms() const;

    // Asks the help system for a context; false when there is none.
    bool HelpContext(int context);
    std::function<bool(int context)> OnHelp;

    // The event error display: nothing for the silent abort, OnException when set,
    // otherwise ShowException.
    void HandleException(const std::exception &error);
    void ShowException(const std::exception &error);
    std::function<void(const std::exception &error)> OnException;

    QString Title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }

    void Terminate();

    // Destroys the forms still owned, last created first (running their destruction
    // handlers), as the application does when it ends.
    void DestroyForms();

private:
    void Adopt(TForm *form);
    void Discard(TForm *form);

    QList<QPointer<TForm>> m_forms;
    QPointer<TForm> m_mainForm;
    QString m_title;
};

// The screen object: the application-wide cursor and the active form.
class PLATFORM_EXPORT TScreen
{
public:
    TCursor Cursor() const { return m_cursor; }
    // Applied through Qt's override cursor; crDefault removes it.
    void setCursor(TCursor cursor);

    // The form that has the focus: the active MDI child inside an MDI main form.
    TForm *ActiveForm() const;

private:
    TCursor m_cursor = crDefault;
};

PLATFORM_EXPORT extern TApplication *Application;
PLATFORM_EXPORT extern TScreen *Screen;
