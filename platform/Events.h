#pragma once

#include "platform/Types.h"

#include <functional>

class QObject;

// The handler types of the components' events (OnClick, OnChange, OnClose, ...).
using TNotifyEvent = std::function<void(QObject *Sender)>;
using TCloseEvent = std::function<void(QObject *Sender, TCloseAction &Action)>;
using TKeyEvent = std::function<void(QObject *Sender, int &Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(QObject *Sender, char &Key)>;
