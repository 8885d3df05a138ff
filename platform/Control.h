#pragma once

#include "platform/Export.h"
#include "platform/Types.h"

#include <QObject>
#include <QRect>
#include <QString>

class QColor;
class QWidget;

// What every visual component of a screen has besides its Qt widget: alignment in its
// parent, position and size under the screens' names, tab order, help context and a
// focus request that refuses what cannot take the focus.
class PLATFORM_EXPORT TControl
{
public:
    explicit TControl(QWidget *widget);
    virtual ~TControl();
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;

    QWidget *Widget() const { return m_widget; }

    TAlign Align() const { return m_align; }
    void setAlign(TAlign align);

    virtual int Left() const;
    virtual int Top() const;
    virtual int Width() const;
    virtual int Height() const;
    virtual void setLeft(int left);
    virtual void setTop(int top);
    virtual void setWidth(int width);
    virtual void setHeight(int height);

    bool Enabled() const;
    bool Visible() const;

    int TabOrder() const { return m_tabOrder; }
    void setTabOrder(int order) { m_tabOrder = order; }

    // The hint is shown as a tooltip only while ShowHint is on.
    QString Hint() const { return m_hint; }
    virtual void setHint(const QString &hint);
    bool ShowHint() const { return m_showHint; }
    void setShowHint(bool show);
    bool ParentShowHint() const { return m_parentShowHint; }
    void setParentShowHint(bool parent) { m_parentShowHint = parent; }

    int HelpContext() const { return m_helpContext; }
    void setHelpContext(int context) { m_helpContext = context; }

    // The background: of the text area for an edit, of the cells for a grid, of the
    // whole control otherwise.
    TColor Color() const { return m_color; }
    virtual void setColor(TColor color);

    // Raises EInvalidOperation for a disabled or hidden control.
    void SetFocus();

    // The area that aligned children share.
    virtual QRect ClientRect() const;

private:
    QWidget *m_widget;
    TAlign m_align = alNone;
    int m_tabOrder = -1;
    int m_helpContext = 0;
    QString m_hint;
    TColor m_color = clDefault;
    bool m_showHint = false;
    bool m_parentShowHint = true;
};

PLATFORM_EXPORT QColor ColorOf(TColor color);

// Lays out a container's aligned children the way the screens' definitions expect:
// top-aligned controls stacked from the top, then bottom, left, right, and the client
// control in what is left. Hidden controls take no room. Returns what is left.
PLATFORM_EXPORT QRect AlignControls(QWidget *container);

// Keeps a container's aligned children laid out as it resizes and as they are
// shown, hidden or resized. `filler`, if any, is given the room that is left
// (the MDI client area of a main form).
class PLATFORM_EXPORT TAligner : public QObject
{
    Q_OBJECT
public:
    explicit TAligner(QWidget *container);
    void setFiller(QWidget *filler);
    void Realign();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_container;
    QWidget *m_filler = nullptr;
    bool m_busy = false;
};
