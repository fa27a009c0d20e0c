/*
 * Drives the configurator's Qt dialogs through real widgets and typed keys. It checks what these
 * dialogs show and what they write back into editors, the project or a shell. DialogTest builds a
 * core from a test installation and gives it a project tree through Root and Station before each
 * dialog is created. Message boxes go to the fixture's boxes recorder, so tests assert on their
 * text and kind. Every dialog is shown and made the active window before Type sends keys, because
 * keys reach only the focus widget of the active window.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "configurator/station_editor.h"
#include "configurator/tests/gui/gui_fixture.h"
#include "configurator/tests/jpeg_writer.h"
#include "configurator/windows/about_box.h"
#include "configurator/windows/picture.h"
#include "configurator/windows/project_name_dialog.h"
#include "configurator/windows/qt_text.h"
#include "configurator/windows/station_dialog.h"
#include "configurator/windows/zfm_dialog.h"
#include "configurator/zfm_editor.h"

namespace configurator::windows {
namespace {

using testing::OnModal;
using testing::RecordingShell;
using testing::Type;

// The core of an installation with the language file switched on, as after the first tick.
class DialogTest : public ::testing::Test, public configurator::testing::Installation {
 protected:
  DialogTest() : core(StartCore()) { core->SwitchLanguage(); }
  TProject& Project() { return core->Project; }
  // The type argument indexes Tables.Central.Entries directly, so it must be a valid position in
  // that table.
  TStationNode* Root(int type = 1) {
    auto zfm = std::make_unique<TZFM>();
    zfm->Name = "Zentrale";
    zfm->DeviceType = core->Tables.Central.Entries[size_t(type)];
    return Project().Tree.AddRoot("Zentrale", std::move(zfm));
  }
  // Also marks the address as taken, so the project's address pool agrees with the tree; otherwise
  // FirstFree would still offer that address.
  TStationNode* Station(TStationNode* parent, const std::string& name, int32_t address) {
    auto st = std::make_unique<TFuMo>(Project().Addresses());
    st->Name = name;
    st->Address = address;
    Project().Addresses().SetFree(address, false);
    return Project().Tree.AddChild(parent, name, std::move(st));
  }

  std::unique_ptr<TConfiguratorCore> core;
};

TEST_F(DialogTest, CentralModemDialogLaysOutItsSettingBoxesInTheLabelRows) {
  Root()->CentralModem()->Port = "COM12";
  // The editor is created after CurrentNode points at the root; the dialog's starting values, such
  // as COM12, come from it.
  Project().CurrentNode = Project().Tree.Root();
  TZFMEditor editor(Project(), {});
  TfrmZFM dialog(nullptr, editor, core->Tables.Central);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  EXPECT_EQ(Cp(dialog.windowTitle()), "Zentralfunkmodem einrichten");
  EXPECT_EQ(dialog.lblPort->text(), "Serielle Schnittstelle:");
  EXPECT_EQ(dialog.GroupBox4->title(), "RS232-Schnittstelle");
  // Row is the vertical step between two label rows. The four setting boxes are expected at the
  // port box's position moved down by 1 to 4 rows, that is 24, 48, 72 and 96 pixels.
  const int row = dialog.lblBaud->y() - dialog.lblPort->y();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dialog.cbSettings[size_t(i)]->geometry(),
              dialog.cbComPort->geometry().translated(0, (i + 1) * row));
    EXPECT_TRUE(dialog.cbSettings[size_t(i)]->isVisible());
  }
  EXPECT_EQ(row, 24);
  // Setting box 2 is parity, as the Tab order in
  // CentralModemDialogIsFilledInByKeysInTheOrderOfTheScreen shows.
  EXPECT_EQ(dialog.cbSettings[2]->currentText(), "None");
  EXPECT_EQ(dialog.cbComPort->currentText(), "COM12") << "a port beyond COM8 stays chosen";
  EXPECT_TRUE(dialog.rbMode[1]->isChecked());
  EXPECT_FALSE(dialog.rbMode[1]->isEnabled());

  // An empty name is refused with one message, and the dialog stays open with no result.
  dialog.editName->clear();
  dialog.btnOK->click();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Bitte einen Namen f\xFCr das Zentralfunkmodem eingeben."});
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(dialog.isVisible());

  dialog.editName->setText("Mitte");
  dialog.cbSettings[0]->setFocus();
  Type(Qt::Key_Down);  // 9600 -> 14400
  dialog.btnOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(editor.Object().Name, "Mitte");
  EXPECT_EQ(editor.Object().BaudRate, serial::br14400);
  EXPECT_EQ(editor.Object().Port, "COM12");
}

TEST_F(DialogTest, CentralModemDialogRestoresARefusedType) {
  TStationNode* root = Root(1);
  // A root with a station A, and A1 nested beneath it, is the setup under which the type change
  // below draws an Information box.
  Station(Station(root, "A", 1), "A1", 2);
  Project().CurrentNode = root;
  TZFMEditor editor(Project(), {});
  TfrmZFM dialog(nullptr, editor, core->Tables.Central);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  dialog.cbTyp->setFocus();
  Type(Qt::Key_Up);  // MoP -> ISM, mode 0
  // After the box, the type box shows index 1 and mode 1 is still checked.
  EXPECT_EQ(dialog.cbTyp->currentIndex(), 1);
  EXPECT_TRUE(dialog.rbMode[1]->isChecked());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].kind, platform::MessageKind::Information);
  // The next Down in the same type box leads to mode 2 being checked.
  Type(Qt::Key_Down);  // mode 2 is allowed
  EXPECT_TRUE(dialog.rbMode[2]->isChecked());
}

TEST_F(DialogTest, StationDialogOpensModuleSlotsOneByOne) {
  Root();
  TStationEditor editor(Project(), false);
  TfrmFuMo dialog(nullptr, editor);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  EXPECT_EQ(Cp(dialog.windowTitle()), "Funkmodem einrichten");
  EXPECT_EQ(dialog.editName->text(), "Station");
  EXPECT_EQ(dialog.lblModule[0]->text(), "Zusatzmodul &1:");
  // With no station in the tree, address 1 is the first free one.
  EXPECT_EQ(dialog.cbAdresse->currentText(), "1");
  EXPECT_TRUE(dialog.cbModule[0]->isEnabled());
  EXPECT_FALSE(dialog.cbModule[1]->isEnabled());
  EXPECT_TRUE(dialog.EditTO->isVisible());
  EXPECT_EQ(dialog.cbTyp->toolTip(), "Typ des Funkmodems");

  dialog.cbModule[0]->setFocus();
  Type(Qt::Key_Down);  // DI-8
  // Choosing a module in slot 1 opens slot 2 and its label, and focus moves on to the newly opened
  // slot.
  EXPECT_TRUE(dialog.cbModule[1]->isEnabled());
  EXPECT_TRUE(dialog.lblModule[1]->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), dialog.cbModule[1]);
  Type(Qt::Key_Tab, Qt::ShiftModifier);  // back to slot 1
  EXPECT_EQ(QApplication::focusWidget(), dialog.cbModule[0]);
  // Clearing slot 1 closes slot 2 again.
  Type(Qt::Key_Up);  // no module again
  EXPECT_FALSE(dialog.cbModule[1]->isEnabled());

  dialog.cbTyp->setFocus();
  Type(Qt::Key_Down);  // RM-Gross: no extra wait
  EXPECT_FALSE(dialog.EditTO->isVisible());
  EXPECT_FALSE(dialog.lblTO2->isVisible());
  // The type change also narrows slot 1's list to three entries.
  EXPECT_EQ(dialog.cbModule[0]->count(), 3) << "AI-4 does not fit this type";

  dialog.editName->setText("Brunnen");
  dialog.btnOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The accepted station is taken out of the editor, including the 24 channels that its type gives
  // it.
  std::unique_ptr<TFuMo> st = editor.TakeNewStation();
  EXPECT_EQ(st->Name, "Brunnen");
  EXPECT_EQ(st->DeviceType.Name, "RM-Gro\xDF");
  EXPECT_EQ(st->Channels.size(), 24u);
}

// The address list holds up to 255 addresses: its drop-down shows about twenty of them and
// scrolls, instead of covering the height of the screen.
TEST_F(DialogTest, TheAddressDropDownShowsAboutTwentyRows) {
  Root();
  TStationEditor editor(Project(), false);
  TfrmFuMo dialog(nullptr, editor);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  // All 255 addresses are offered, because none is taken yet.
  ASSERT_EQ(dialog.cbAdresse->count(), 255);
  dialog.cbAdresse->showPopup();
  QAbstractItemView* list = dialog.cbAdresse->view();
  ASSERT_TRUE(list->isVisible());
  const int row = list->visualRect(list->model()->index(0, 0)).height();
  ASSERT_GT(row, 0);
  // The number of visible rows is the viewport height divided by the height of the first row. It
  // must fall between 18 and 22.
  const int rows = list->viewport()->height() / row;
  EXPECT_GE(rows, 18);
  EXPECT_LE(rows, 22);
  // Hiding the popup keeps it from staying open past this test.
  dialog.cbAdresse->hidePopup();
}

// A name the station cannot have keeps the dialog open with the name field to type in.
TEST_F(DialogTest, StationDialogKeepsAnUnusableNameOpen) {
  // The one existing station is Brunnen at address 4, which the name rows clash with.
  Station(Root(), "Brunnen", 4);
  struct Row {
    QString name;
    std::string box;
  } rows[] = {
      {"Brunnen", "Der Name ist schon vergeben.\rBrunnen"},
      {"BRUNNEN", "Der Name ist schon vergeben.\rBRUNNEN"},  // one key of the file's readers
      {"", "Bitte einen Namen f\xFCr das Funkmodem eingeben."},
      {"   ", "Bitte einen Namen f\xFCr das Funkmodem eingeben."},  // the file's readers trim it away
      {QString::fromUtf16(u"\u03A9mega \u20AC"), "Dieses Zeichen kann nicht gespeichert werden.\rU+03A9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Cp("'" + r.name + "'"));
    boxes.boxes.clear();
    // A fresh editor and dialog for each row, so no refused state carries over to the next row.
    TStationEditor editor(Project(), false);
    TfrmFuMo dialog(nullptr, editor);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.editName->setFocus();
    // Ctrl+A followed by Delete clears the default name before the row's text is typed.
    Type(Qt::Key_A, Qt::ControlModifier);
    Type(Qt::Key_Delete);
    Type(r.name);
    // Return is pressed from the type box, not from the name box. Validation must therefore run on
    // accept wherever focus is, and must send focus back to editName.
    dialog.cbTyp->setFocus();
    Type(Qt::Key_Return);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{r.box});
    for (const auto& box : boxes.boxes) EXPECT_EQ(box.kind, platform::MessageKind::Error);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), dialog.editName);
    dialog.btnAbbrechen->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // After Cancel the editor's new station still has an empty name, so the refused name never
    // reached it.
    EXPECT_EQ(editor.TakeNewStation()->Name, "") << "nothing was stored";
  }
  // None of the rows added a station to the tree.
  EXPECT_EQ(Project().Tree.Root()->Children().size(), 1u);
}

TEST_F(DialogTest, CentralModemDialogRefusesANameItCannotStore) {
  Root()->CentralModem()->Name = "Zentrale";
  Project().CurrentNode = Project().Tree.Root();
  struct Row {
    QString name;
    std::string box;
  } rows[] = {
      {"  ", "Bitte einen Namen f\xFCr das Zentralfunkmodem eingeben."},
      {QString::fromUtf16(u"Zentrale \u03A9"), "Dieses Zeichen kann nicht gespeichert werden.\rU+03A9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Cp(r.name));
    boxes.boxes.clear();
    TZFMEditor editor(Project(), {});
    TfrmZFM dialog(nullptr, editor, core->Tables.Central);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.editName->setFocus();
    // Ctrl+A selects the old name, so typing replaces it; no Delete is needed.
    Type(Qt::Key_A, Qt::ControlModifier);
    Type(r.name);
    Type(Qt::Key_Return);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{r.box});
    EXPECT_EQ(boxes.boxes[0].kind, platform::MessageKind::Error);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), dialog.editName);
    // The refused name leaves the edited central modem's name unchanged.
    EXPECT_EQ(editor.Object().Name, "Zentrale");
  }
}

// Tab goes through a dialog's controls as the screen shows them: from the top down, left to
// right within a row, and from the last back to the first.
TEST_F(DialogTest, TabFollowsTheLayout) {
  Root()->CentralModem()->Name = "Zentrale";
  Project().CurrentNode = Project().Tree.Root();
  TZFMEditor zfmEditor(Project(), {});
  TfrmZFM zfm(nullptr, zfmEditor, core->Tables.Central);
  TStationEditor stationEditor(Project(), false);
  TfrmFuMo station(nullptr, stationEditor);
  TfrmProjektname projectName(nullptr, Project());
  for (QDialog* dialog : std::initializer_list<QDialog*>{&zfm, &station, &projectName}) {
    SCOPED_TRACE(Cp(dialog->windowTitle()));
    dialog->show();
    QApplication::setActiveWindow(dialog);
    // What Tab can reach (a spin box, not the line in it), in the order of the screen.
    std::vector<QWidget*> controls;
    // A control counts as reachable if it is visible within the dialog, enabled, and takes focus
    // by Tab.
    auto reachable = [&](QWidget* w) {
      return w->isVisibleTo(dialog) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
    };
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      bool inner = false;
      // A widget is skipped if any ancestor below the dialog is reachable itself. A spin box is
      // therefore counted once, not together with its inner line edit.
      for (QWidget* up = w->parentWidget(); up && up != dialog; up = up->parentWidget()) inner = inner || reachable(up);
      if (reachable(w) && !inner) controls.push_back(w);
    }
    auto at = [&](QWidget* w) { return w->mapTo(dialog, QPoint(0, 0)); };
    // Sorting is by top-left corner in dialog coordinates, row first. A stable sort keeps
    // findChildren order for controls that share a corner.
    std::stable_sort(controls.begin(), controls.end(), [&](QWidget* a, QWidget* b) {
      return std::pair(at(a).y(), at(a).x()) < std::pair(at(b).y(), at(b).x());
    });
    // Maps the focus widget to its control's position, also when focus sits inside a control; the
    // result is -1 if the widget belongs to none.
    auto index = [&](QWidget* focus) {
      for (size_t i = 0; i < controls.size(); ++i)
        if (focus == controls[i] || controls[i]->isAncestorOf(focus)) return int(i);
      return -1;
    };
    std::vector<int> visited{index(QApplication::focusWidget())}, screen{0};
    // After as many Tabs as there are controls, i % size wraps to 0, so the last Tab must return
    // to the first control. With three controls the expected sequence is 0, 1, 2, 0.
    for (size_t i = 1; i <= controls.size(); ++i) {
      Type(Qt::Key_Tab);
      visited.push_back(index(QApplication::focusWidget()));
      screen.push_back(int(i % controls.size()));
    }
    EXPECT_EQ(visited, screen);
    dialog->hide();
  }
}

// The central modem set up by keys as the dialog reads: Tab, and Down or Up in each box.
TEST_F(DialogTest, CentralModemDialogIsFilledInByKeysInTheOrderOfTheScreen) {
  TZFMEditor editor(Project(), {});
  TfrmZFM dialog(nullptr, editor, core->Tables.Central);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  // The name box has focus when the dialog opens, so "Z" becomes the name.
  Type("Z");
  Type(Qt::Key_Tab);  // type
  Type(Qt::Key_Tab);  // port
  Type(Qt::Key_Down);
  Type(Qt::Key_Tab);  // baud rate
  // The baud box steps from 9600 to 14400, as in
  // CentralModemDialogLaysOutItsSettingBoxesInTheLabelRows.
  Type(Qt::Key_Down);
  Type(Qt::Key_Tab);  // data bits
  Type(Qt::Key_Up);
  Type(Qt::Key_Tab);  // parity
  Type(Qt::Key_Down);
  Type(Qt::Key_Tab);  // stop bits
  Type(Qt::Key_Down);
  Type(Qt::Key_Down);
  Type(Qt::Key_Tab);  // wait time
  Type(Qt::Key_Up);
  Type(Qt::Key_Return);
  // If the dialog refused, the recorded box texts are printed to show why.
  ASSERT_EQ(dialog.result(), QDialog::Accepted) << ::testing::PrintToString(boxes.Texts());
  const TZFM& z = editor.Object();
  EXPECT_EQ(z.Name, "Z");
  EXPECT_EQ(z.Port, "COM2");
  EXPECT_EQ(z.BaudRate, serial::br14400);
  EXPECT_EQ(z.DataBits, serial::dbSeven);
  EXPECT_EQ(z.Parity, serial::prOdd);
  EXPECT_EQ(z.StopBits, serial::sbTwoStopBits);
  EXPECT_EQ(z.ExtraWait, 10);
}

TEST_F(DialogTest, ProjectNameDialog) {
  // The shared text for a folder in the name; each row adds the separator that was refused.
  const std::string path = "Der Projektname darf keinen Ordner enthalten.\r";
  struct Row {
    const char* name;
    QString typed;
    bool ok;
    QDialog::DialogCode result;
    std::string path;
    std::vector<std::string> boxes;
  } rows[] = {
      {"empty name", "", true, QDialog::Rejected, "alt", {"Bitte einen Projektnamen eingeben."}},
      {"a name", "Nord", true, QDialog::Accepted, "Nord", {}},
      {"cancel", "Nord", false, QDialog::Rejected, "", {}},
      {"a folder in front", "sub/proj", true, QDialog::Rejected, "alt", {path + "/"}},
      {"the system's own separator", "sub\\proj", true, QDialog::Rejected, "alt", {path + "\\"}},
      {"a character the settings cannot keep", QString::fromUtf16(u"Anlage \u03A9"), true, QDialog::Rejected, "alt",
       {"Dieses Zeichen kann nicht gespeichert werden.\rU+03A9"}},
      {"longer than a file name", QString(252, 'a'), true, QDialog::Rejected, "alt", {"Der Projektname ist zu lang."}},
      {"as long as a file name", QString(251, 'a'), true, QDialog::Accepted, std::string(251, 'a'), {}},
      {"umlauts count in the file system's encoding", QString(126, QChar(0xFC)), true, QDialog::Rejected, "alt",
       {"Der Projektname ist zu lang."}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    boxes.boxes.clear();
    // ProjectPath is reset for each row. It then becomes the typed name on acceptance, an empty
    // string on Cancel, and stays "alt" when OK is refused.
    Project().ProjectPath = "alt";
    TfrmProjektname dialog(nullptr, Project());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Projektname");
    QApplication::setActiveWindow(&dialog);
    Type(r.typed);
    (r.ok ? dialog.btnOK : dialog.btnAbbrechen)->click();
    EXPECT_EQ(dialog.result(), r.result);
    // The dialog stays open only when OK was pressed and refused.
    EXPECT_EQ(dialog.isVisible(), r.ok && r.result == QDialog::Rejected);
    EXPECT_EQ(Project().ProjectPath, r.path);
    EXPECT_EQ(boxes.Texts(), r.boxes);
    for (const auto& box : boxes.boxes) EXPECT_EQ(box.kind, platform::MessageKind::Error);
    // An open dialog must have put focus back in the name field.
    if (dialog.isVisible()) {
      EXPECT_EQ(QApplication::focusWidget(), dialog.Edit1);
    }
  }
}

// With a picture of 100×260, the window size is 349×381. Without one, the window is narrower and
// the outer bevel and version info are hidden.
TEST(AboutBox, ThePictureSetsTheSizeAndTheLinksGoToTheShell) {
  platform::testing::TempDir dir;
  ASSERT_TRUE(configurator::testing::WriteJpeg(dir / "info.jpg", 100, 260, [](int, int) { return 0x2040A0u; }));
  TAboutBox box;
  box.AppName = "Brindel";
  box.Url = "http://www.qar.example/";
  // The file is written as info.jpg and loaded as INFO.JPG, and the picture must still load.
  box.SetPicture(LoadPicture(dir / "INFO.JPG"));
  ASSERT_FALSE(box.Picture().isNull());
  RecordingShell shell;
  platform::testing::RecordingMessages boxes;

  TAboutWnd with(nullptr, box, shell, boxes, TFileVersion{2, 5, 0, 7});
  EXPECT_EQ(with.size(), QSize(349, 381));
  EXPECT_EQ(with.windowTitle(), QString::fromUtf8("About Brindel \u00AE"));
  // TFileVersion{2, 5, 0, 7} is shown as "2.5 (Build: 0.7)".
  EXPECT_EQ(with.lblVersion->text(), "2.5 (Build: 0.7)");
  EXPECT_FALSE(with.bvlOuter->isHidden());
  EXPECT_EQ(with.imgApp->size(), QSize(100, 260));

  TAboutWnd without(nullptr, TAboutBox(), shell, boxes, std::nullopt);
  EXPECT_EQ(without.width(), 297 - 48);
  EXPECT_TRUE(without.bvlOuter->isHidden());
  EXPECT_TRUE(without.lblVersionInfo->isHidden());
  EXPECT_GE(without.btnOk->y(), without.lblWarning->y() + without.lblWarning->height()) << "nothing is cut off";

  with.show();
  QTest::mouseClick(with.lblUrl, Qt::LeftButton);
  // With answer false, the shell refuses the next open. The system information button must then
  // show one message and leave waitDepth balanced at 0.
  shell.answer = false;
  with.btnSysInfo->click();
  EXPECT_EQ(shell.opened, (std::vector<std::string>{"http://www.qar.example/", "MSInfo32.EXE"}));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Could not execute system information!"});
  EXPECT_EQ(boxes.waitDepth, 0);
}

TEST(TComComboBox, ListsTheSettingAndKeepsTheUsersChoice) {
  TComComboBox box(nullptr);
  // The box lists that setting's values and selects the default, which for parity is None.
  box.SetComProperty(serial::cpParity);
  EXPECT_EQ(box.currentText(), "None");
  box.SetComProperty(serial::cpBaudRate);
  box.SetText("4800");
  EXPECT_EQ(box.currentText(), "4800");
  // A value that is not in the list leaves the current choice, 4800, as it is.
  box.SetText("4711");
  EXPECT_EQ(box.currentText(), "4800");
  box.show();
  QApplication::setActiveWindow(&box);
  box.setFocus();
  // Down moves from 4800 to 9600, and Select returns the settings with that baud rate.
  Type(Qt::Key_Down);
  EXPECT_EQ(box.Text(), "9600");
  EXPECT_EQ(box.Select().BaudRate, serial::br9600);
}

}  // namespace
}  // namespace configurator::windows
