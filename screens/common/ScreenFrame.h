#pragma once

#include "platform/Types.h"

class TButtonFlat;
class TForm;

// The frame both screens share: what their key, help, creation and show-window
// handlers do. Each screen keeps its own handlers, which call these.
namespace ScreenFrame {

// Creation, common part: disarm the centre-once flag, translate the texts.
void FormCreate(TForm &screen, bool &centreOnce);

// Esc closes through the close button; the key still reaches the focused control.
void FormKeyPress(char key, TButtonFlat &sbtCancel);

// Enter confirms through the confirm button, whatever the shift state.
void FormKeyDown(int key, TButtonFlat &sbtConfirma);

// Help for the active control's context, or else for the screen's.
void sbtHelpClick(TForm &screen);

// The showing change arms the flag while Position is poScreenCenter.
void ArmCentring(const TForm &screen, bool &centreOnce);

// Applies the centring correction once, when armed: an MDI child moves by half of the
// room the main form's docked controls take; any other screen is centred on the main
// form's client area. Top is clamped at 0 before Left.
void CorrectCentring(TForm &screen, bool &centreOnce);

} // namespace ScreenFrame
