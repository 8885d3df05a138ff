#pragma once

#include "screens/common/WaitCursor.h"

#include <QPointer>

// A module's one screen: created under the hourglass on the first call, then brought to
// the front. `created` and `form` are the module's exported variables; `live` tells
// whether the screen behind `form` still exists, since `form` keeps pointing at a
// destroyed screen until the host unloads the module. A call in between must not touch
// the destroyed screen and does nothing; the unload that follows starts afresh.
template<class T>
void ShowScreen(T *&form, bool &created, QPointer<T> &live)
{
    if (created && !live)
        return;
    {
        const TWaitCursor wait;
        if (!created) {
            Application->CreateForm(form);
            live = form;
            created = true;
        }
    }
    form->Show();
}
