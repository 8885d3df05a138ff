#pragma once

// The vocabulary the screens are written in: enumerations with the names and the
// ordinals the screens' definitions use.

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
                 poDesktopCenter, poMainFormCenter, poOwnerFormCenter };

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

enum TBorderIcon { biSystemMenu = 0x1, biMinimize = 0x2, biMaximize = 0x4, biHelp = 0x8 };
using TBorderIcons = int;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHandPoint = -21;

enum TShiftFlag { ssShift = 0x1, ssAlt = 0x2, ssCtrl = 0x4 };
using TShiftState = int;

// Key codes as the key handlers see them.
constexpr int VK_BACK = 8;
constexpr int VK_TAB = 9;
constexpr int VK_RETURN = 13;
constexpr int VK_ESCAPE = 27;
constexpr int VK_F1 = 112;

// Character codes the key-press handlers see.
constexpr char KEY_ESC = 27;

// The colours the screens' definitions name.
enum TColor { clDefault, clBtnFace, clWindow, clWindowText, clInfoBk, clGreen, clBlue, clBlack, clWhite, clRed };
