/*
 * Shows the explorer's dialogs in Qt for TQtDialogs: most requests pass parent_, and messages_
 * where the dialog needs it, to the free functions of the dialog files, while InputQuery builds a
 * small dialog of its own and both session requests share RunFileDialog. Each returns true only
 * when the user accepted; InputQuery and the file dialogs write their in-out string only in that
 * case.
 */
#include "explorer/qt/qt_dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "explorer/qt/browse_dlg.h"
#include "explorer/qt/dialog_buttons.h"
#include "explorer/qt/group_dlg.h"
#include "explorer/qt/qt_text.h"
#include "explorer/qt/server_dlg.h"
#include "platform/qt/window_title.h"

namespace explorer {

namespace {

const char* const kSessionFilter = "KOPL Sessionfile (*opc) (*.opc)";

// file_name serves as the file preselected on entry and as the answer on exit; it changes only
// when true is returned.
bool RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, std::string& file_name) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(mode);
  dialog.setNameFilter(kSessionFilter);
  if (mode == QFileDialog::AcceptSave) {
    // On save, a name typed without a suffix gets opc appended; on open, only an existing file is
    // accepted.
    dialog.setDefaultSuffix("opc");
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (!file_name.empty()) dialog.selectFile(QPath(file_name));
  // An accepted dialog without any selected file is treated like a cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  file_name = SPath(dialog.selectedFiles().front());
  return true;
}

}  // namespace

bool TQtDialogs::SelectServer(std::string& computer, std::string& prog_id, std::string& clsid_text) {
  // Qualified so the call reaches the free function, not this member of the same name.
  return explorer::SelectServer(parent_, messages_, computer, prog_id, clsid_text);
}

bool TQtDialogs::BrowseItems(kopl::TKoplBrowser& browser, std::vector<std::string>& ids, bool start_at_root) {
  return explorer::BrowseItems(parent_, browser, ids, start_at_root);
}

bool TQtDialogs::EditGroup(kopl::tGroupStateRec& state) { return explorer::EditGroup(parent_, messages_, state); }

std::string TQtDialogs::SelectGroup(const std::vector<std::string>& names) {
  return explorer::SelectGroup(parent_, names);
}

bool TQtDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
  // A dialog of its own rather than the toolkit's input box, which keeps to the width of its
  // field and so cuts its title.
  QDialog dialog(parent_);
  dialog.setWindowTitle(Q(caption));
  auto* field = new QLineEdit(Q(value));
  TDialogButtons buttons = DialogButtons(&dialog, "&OK");
  QObject::connect(buttons.Default, &QPushButton::clicked, &dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(Q(prompt)));
  layout->addWidget(field);
  layout->addLayout(buttons.Row);
  platform::qt::MakeRoomForTitle(dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  value = S(field->text());
  return true;
}

bool TQtDialogs::OpenSessionFile(std::string& file_name) {
  return RunFileDialog(parent_, QFileDialog::AcceptOpen, file_name);
}

bool TQtDialogs::SaveSessionFile(std::string& file_name) {
  return RunFileDialog(parent_, QFileDialog::AcceptSave, file_name);
}

}  // namespace explorer
