#include "configurator/windows/application.h"

#include <QApplication>
#include <clocale>

#include "configurator/windows/qt_text.h"
#include "platform/qt/translations.h"

namespace configurator::windows {

void SetUpApplication() {
  // The boxes' title; not a display name, which the desktop would append to every caption.
  QApplication::setApplicationName(Q("Qar OPC DA Server Konfigurationsprogramm"));
  // The program's own texts are German whatever the language file says ("bereits aktiv", the
  // file dialogs' titles); Qt's buttons go with them.
  platform::qt::InstallQtTranslation(QStringLiteral("de"));
  // Files, logs and cells write and read numbers with "." (1.5, not 1,5) under every locale;
  // the user's locale stays for sorting names.
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace configurator::windows
