// Room for a window's title. The window manager shows the title with the application's display
// name after it, and cuts what does not fit ("Edit Gro…Explorer"): a small dialog or box is
// given the width its whole title needs.
#pragma once

#include <QString>

class QWidget;

namespace platform::qt {

// The title as the window manager shows it: " — " and the application's display name after
// it, unless it is that name.
QString ShownTitle(const QString& title);
// The width the shown title needs in a title bar: its text in a bold font, and the frame's icon
// and buttons beside it.
int TitleWidth(const QString& title);
// At least that width for the window (a dialog; a message box sizes itself, see
// QtMessageService).
void MakeRoomForTitle(QWidget& window);

}  // namespace platform::qt
