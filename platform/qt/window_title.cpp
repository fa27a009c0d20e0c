#include "platform/qt/window_title.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>

namespace platform::qt {

namespace {

// The frame's icon and its three buttons, with their spacing.
constexpr int kFrameRoom = 160;

}  // namespace

QString ShownTitle(const QString& title) {
  const QString name = QGuiApplication::applicationDisplayName();
  if (name.isEmpty() || title == name) return title;
  return title + QString::fromUtf8(" \u2014 ") + name;
}

int TitleWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);  // as most title bars have it
  return QFontMetrics(font).horizontalAdvance(ShownTitle(title)) + kFrameRoom;
}

void MakeRoomForTitle(QWidget& window) {
  window.setMinimumWidth(std::max(window.minimumWidth(), TitleWidth(window.windowTitle())));
}

}  // namespace platform::qt
