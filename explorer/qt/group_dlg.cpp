/*
 * Two modal dialogs for groups. TEditGroupDlg edits a copy of a group state: showEvent turns State
 * into field texts with GroupDialogTexts, and the Ok click hands the edited texts to
 * AcceptGroupDialog, which writes them into State. EditGroup sets State before exec and copies it
 * back to the caller only on acceptance. TSelGroupDlg lists group names, selects the first when
 * shown with nothing selected, and Picked reads the selection; SelectGroup returns an empty string
 * on cancel.
 */
#include "explorer/qt/group_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "explorer/group_dlg_model.h"
#include "explorer/inspec_model.h"
#include "explorer/qt/dialog_buttons.h"
#include "explorer/qt/qt_text.h"
#include "platform/message_service.h"
#include "platform/qt/window_title.h"

namespace explorer {

TEditGroupDlg::TEditGroupDlg(platform::MessageService& messages, QWidget* parent)
    : QDialog(parent), messages_(messages) {
  setWindowTitle("Edit Group");
  platform::qt::MakeRoomForTitle(*this);
  name_ = new QLineEdit;
  rate_ = new QLineEdit("1000");
  dead_band_ = new QLineEdit("0");
  active_ = new QCheckBox("Active");
  auto* fields = new QFormLayout;
  fields->addRow("Groupname", name_);
  fields->addRow("UpdateRate", rate_);
  fields->addRow("DeadBand", dead_band_);
  fields->addRow("", active_);

  TDialogButtons buttons = DialogButtons(this, "&Ok");
  ok_ = buttons.Default;

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(buttons.Row);

  connect(ok_, &QPushButton::clicked, this, [this] { Guard([this] { Ok(); }); });
}

void TEditGroupDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on every show, so the texts come from whatever State holds at that moment, as EditGroup
  // sets it before exec; the constructor's starting texts never survive a show.
  TEditGroupTexts texts = GroupDialogTexts(State);
  rate_->setText(Q(texts.UpdateRate));
  name_->setText(Q(texts.Name));
  dead_band_->setText(Q(texts.DeadBand));
  active_->setChecked(texts.Active);
}

void TEditGroupDlg::Ok() {
  TEditGroupTexts texts{S(name_->text()), S(rate_->text()), S(dead_band_->text()), active_->isChecked()};
  // A number that does not convert raises to the program's report; the dialog stays open.
  if (AcceptGroupDialog(texts, State) == TEditGroupResult::BlankName) {
    // A blank name, spaces included, is refused before any number is read, so State's numbers stay
    // as they were; the user gets a beep and the name field.
    messages_.Beep();
    name_->setFocus();
    return;
  }
  accept();
}

bool EditGroup(QWidget* parent, platform::MessageService& messages, kopl::tGroupStateRec& state) {
  TEditGroupDlg dlg(messages, parent);
  dlg.State = state;
  if (dlg.exec() != QDialog::Accepted) return false;
  // Copied back only here, so a cancelled dialog leaves the caller's state unchanged.
  state = dlg.State;
  return true;
}

TSelGroupDlg::TSelGroupDlg(const std::vector<std::string>& names, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Items to Group");
  platform::qt::MakeRoomForTitle(*this);
  list_ = new QListWidget;
  for (const std::string& name : names) list_->addItem(Q(name));
  TDialogButtons buttons = DialogButtons(this, "&OK");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Possible Groups"));
  layout->addWidget(list_, 1);
  layout->addLayout(buttons.Row);

  connect(buttons.Default, &QPushButton::clicked, this, &QDialog::accept);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

void TSelGroupDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // With entries, the first row is current at once, so OK without a click still picks a group; an
  // empty list leaves nothing selected.
  if (list_->count() > 0 && list_->selectedItems().isEmpty()) list_->setCurrentRow(0);
}

std::string TSelGroupDlg::Picked() const {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? "" : S(selected.front()->text());
}

std::string SelectGroup(QWidget* parent, const std::vector<std::string>& names) {
  TSelGroupDlg dlg(names, parent);
  if (dlg.exec() != QDialog::Accepted) return "";
  return dlg.Picked();
}

}  // namespace explorer
