#pragma once

#include "platform/Form.h"

class TButtonFlat;
class TControl;
class TNetConnection;

// The frame both screens share: the side panel's buttons, the keys, help, the common
// part of creation, the destruction's unload notice and the centring correction. A
// screen derives from it and adds only its own handlers and components.
class TScreenFrame : public TForm
{
    Q_OBJECT
public:
    explicit TScreenFrame(QWidget *parent = nullptr);
    ~TScreenFrame() override;

    // Creation, common part: disarm the centre-once flag, translate the texts. A screen
    // with more to do at creation extends it.
    virtual void FormCreate(QObject *Sender);
    // The unload notice with the screen's class.
    void FormDestroy(QObject *Sender);
    // Enter confirms through the confirm button, whatever the shift state.
    void FormKeyDown(QObject *Sender, int &Key, TShiftState Shift);
    // Esc closes through the close button; the key still reaches the focused control.
    void FormKeyPress(QObject *Sender, char &Key);
    void sbtCancelClick(QObject *Sender);
    // Help for the active control's context, or else for the screen's.
    void sbtHelpClick(QObject *Sender);

    // The failure route of a check: focus first, then the text of `key` in the screen's
    // message table (msgPadrao) and the silent abort.
    [[noreturn]] void Falha(TControl *control, const QString &key);

protected:
    // The side panel's buttons of the screen's definition, once it is loaded.
    void BindFrame(TButtonFlat *sbtConfirma, TButtonFlat *sbtCancel, TButtonFlat *sbtHelp);
    // What a screen's server connection does before it connects: the host's server
    // address and port.
    static void ServidorDoHost(TNetConnection *connection);

    // A non-visual component: a child of the screen, found by name like the controls.
    template<class T>
    T *NewComponent(const char *name)
    {
        auto *component = new T(this);
        component->setObjectName(QString::fromLatin1(name));
        return component;
    }

    // The showing change arms the flag while Position is poScreenCenter.
    void CMShowingChanged() override;
    // Applies the centring correction once, when armed.
    void WMShowWindow(bool show) override;

private:
    // An MDI child moves by half of the room the main form's docked controls take; any
    // other screen is centred on the main form's client area. Top is clamped at 0
    // before Left.
    void CorrectCentring();

    TButtonFlat *m_sbtConfirma = nullptr;
    TButtonFlat *m_sbtCancel = nullptr;
    bool FCentraliza = false; // the centre-once flag
};
