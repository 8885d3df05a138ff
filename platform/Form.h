#pragma once

#include "platform/Control.h"
#include "platform/Events.h"

#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>

#include <memory>

class QEventLoop;
class QMdiArea;
class TKeyPressMark;

// A screen. Created through Application->CreateForm, which runs the creation
// handler and, when the definition makes it visible, shows it. The showing change
// and the show-window notification are virtual hooks, called in this order: the
// showing change positions the window and, inside itself, notifies WMShowWindow
// before the window actually appears.
class PLATFORM_EXPORT TForm : public QWidget, public TControl
{
    Q_OBJECT
public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    using TControl::setTabOrder;

    // Settings of the definition.
    QString Caption() const { return windowTitle(); }
    void setCaption(const QString &caption) { setWindowTitle(caption); }
    TFormStyle FormStyle() const { return m_formStyle; }
    void setFormStyle(TFormStyle style);
    TFormBorderStyle BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return m_borderIcons; }
    void setBorderIcons(TBorderIcons icons);
    TPosition Position() const { return m_position; }
    void setPosition(TPosition position) { m_position = position; }
    bool KeyPreview() const { return m_keyPreview; }
    void setKeyPreview(bool preview);

    // Visibility goes through the showing change (also Qt's own show() and hide()).
    bool Visible() const;
    void setVisible(bool visible) override;
    void Show();
    void Hide() { setVisible(false); }

    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    void setClientWidth(int width);
    void setClientHeight(int height);

    // Outer position and size: of the MDI child window inside the MDI client area, or of
    // the window frame on the screen.
    int Left() const override;
    int Top() const override;
    int Width() const override;
    int Height() const override;
    void setLeft(int left) override;
    void setTop(int top) override;
    void setWidth(int width) override;
    void setHeight(int height) override;

    QPoint ClientToScreen(const QPoint &point) const { return mapToGlobal(point); }

    QWidget *ActiveControl() const;
    void setActiveControl(QWidget *control);

    // The controls placed directly on the form (the MDI client area is not one).
    int ControlCount() const;
    TControl *Controls(int index) const;

    // A component of this form by name; raises EComponentError if there is none.
    QObject *FindComponent(const QString &name) const;
    template<class T>
    T *Component(const QString &name) const
    {
        auto *c = dynamic_cast<T *>(FindComponent(name));
        if (!c)
            ThrowWrongComponent(name);
        return c;
    }

    void Close();
    void Release();
    TModalResult ShowModal();
    TModalResult ModalResult() const { return m_modalResult; }
    void setModalResult(TModalResult result);

    // The MDI client area of an fsMDIForm, null otherwise.
    QMdiArea *MDIClient() const { return m_mdiArea; }
    // The window that hosts an fsMDIChild inside the main form, null otherwise.
    QMdiSubWindow *MDIChildWindow() const { return m_subWindow; }

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;
    TNotifyEvent OnDestroy;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

    // Creation after the definition is loaded: window handle (an MDI child needs an MDI
    // main form), tab order, creation handler under the guard, then the showing.
    void AfterConstruction();
    // Runs the destruction handler once; every path that destroys a form calls it first.
    void BeforeDestruction();

    // Sends the show-window notification outside of a showing change.
    void PerformShowWindow(bool show) { WMShowWindow(show); }

protected:
    virtual void CMShowingChanged();
    virtual void WMShowWindow(bool show);

    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateHandle();
    void ApplyWindowFlags();
    void ApplyFixedSize();
    bool FixedSize() const;
    void SetClientSize(const QSize &size);
    void PlaceOnShow();
    void BuildTabOrder();
    void CloseModal();
    [[noreturn]] void ThrowWrongComponent(const QString &name) const;

    TFormStyle m_formStyle = fsNormal;
    TFormBorderStyle m_borderStyle = bsSizeable;
    TBorderIcons m_borderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition m_position = poDesigned;
    bool m_keyPreview = false;
    bool m_visible = false;
    bool m_created = false;
    bool m_destroying = false;
    bool m_placed = false;
    bool m_qtInternalVisibility = false;
    TModalResult m_modalResult = mrNone;
    QEventLoop *m_modalLoop = nullptr;
    QMdiArea *m_mdiArea = nullptr;
    QPointer<QMdiSubWindow> m_subWindow;
    std::unique_ptr<TKeyPressMark> m_pressMark;
    TAligner *m_aligner;
};
