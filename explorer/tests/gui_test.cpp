// What only the windows can get wrong: captions and hints, clicks that reach the logic, the
// enabling of menu entries, the messages between the windows, and the dialogs' buttons.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>

#include "explorer/qt/browse_dlg.h"
#include "explorer/qt/explorer_dlg.h"
#include "explorer/qt/group_dlg.h"
#include "explorer/qt/inspec_dlg.h"
#include "explorer/qt/main_dlg.h"
#include "explorer/qt/prop_form.h"
#include "explorer/qt/qt_dialogs.h"
#include "explorer/qt/qt_text.h"
#include "explorer/qt/server_dlg.h"
#include "explorer/tests/explorer_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/qt/window_title.h"
#include "platform/registry.h"

namespace explorer::testing {
namespace {

using Names = std::vector<std::string>;
namespace com = platform::com;

// A double-click as the user gives it: the first click selects, the second opens.
void DoubleClick(QWidget* viewport, const QRect& item) {
  QTest::mouseClick(viewport, Qt::LeftButton, {}, item.center());
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, item.center());
}

// Builds the real main window on the fixture's scripted dialogs, messages, apartment and clock,
// with its explorer and inspector forms and a properties form, over a fake space of Zentrale with
// two stations.
class GuiTest : public ExplorerTest {
 protected:
  std::unique_ptr<TMainDlg> window;
  TExplorerDlg* explorer = nullptr;
  TInspecDlg* inspector = nullptr;
  TfrmProp* properties = nullptr;

  void SetUp() override {
    ExplorerTest::SetUp();
    main.reset();  // the window owns its own
    TMainModel::Options o;
    // The window keeps its settings in a file under the fixture's dir, which a second window in a
    // later test reads again.
    o.settings_path = dir / "Feddra.ini";
    o.apartment = &apartment;
    o.clock = &clock;
    window = std::make_unique<TMainDlg>(dialogs, messages, o);
    // Created without a parent; SetForms places both on the window's pages, as the caption test
    // checks.
    explorer = new TExplorerDlg(window->Model().Explorer());
    inspector = new TInspecDlg(window->Model().Inspector());
    // Parented to the window, so Qt deletes it along with the window.
    properties = new TfrmProp(window.get());
    // Double-clicks on a leaf show their properties in this form.
    explorer->SetPropForm(properties);
    window->SetForms(explorer, inspector);
    fake->branches[""] = {"Zentrale"};
    fake->branches["Zentrale"] = {"Station1", "Station2"};
    fake->leaves["Zentrale.Station1"] = {"AE1", "BA1"};
    fake->leaves["Zentrale.Station2"] = {"AE1"};
    Know({"Zentrale.Station1.AE1", "Zentrale.Station1.BA1", "Zentrale.Station2.AE1"});
    window->show();
  }
  void TearDown() override {
    // The window, and with it the forms it holds, goes before the fixture's own teardown runs.
    window.reset();
    ExplorerTest::TearDown();
  }
  TMainModel& Model() { return window->Model(); }
  void Connect() {
    // Connects as the user does: the scripted ProgID typed into the server line, then a click on
    // Connect.
    window->ServerCombo()->setEditText(kopl::testing::kScriptedProgId);
    QTest::mouseClick(window->ConnectButton(), Qt::LeftButton);
    ASSERT_TRUE(Model().OPCServer().Active());
  }
  QTreeWidgetItem* Branch(const QString& top, const QString& child = {}) {
    // Searches the whole tree for an exact text; with a child given, only that text is sought, so
    // it must be unique, and the first match wins.
    QList<QTreeWidgetItem*> found = explorer->Tree()->findItems(child.isEmpty() ? top : child, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }
  static QStringList Column(QTreeWidget* view, int column) {
    QStringList texts;
    // Reads top-level rows only.
    for (int i = 0; i < view->topLevelItemCount(); ++i) texts << view->topLevelItem(i)->text(column);
    return texts;
  }
};

TEST_F(GuiTest, CaptionsHintsAndShortcuts) {
  EXPECT_EQ(window->windowTitle(), "OPC Explorer");
  EXPECT_EQ(window->Pages()->tabText(0), "&Explorer");
  EXPECT_EQ(window->Pages()->tabText(1), "&Inspector");
  EXPECT_EQ(window->Pages()->currentIndex(), 0);
  EXPECT_EQ(window->ServerCombo()->toolTip(), "Select OPC Server");
  EXPECT_EQ(window->RemoteSelectButton()->toolTip(), "select OPC Server with OPCENUM.EXE");
  EXPECT_EQ(window->ConnectButton()->toolTip(), "Connect to server");
  EXPECT_EQ(window->DisconnectButton()->toolTip(), "Disconnect from server");
  EXPECT_EQ(window->LoadLastConfigButton()->text(), "Load last Config");
  EXPECT_EQ(window->LoadLastConfigButton()->toolTip(), "Load Config, that was active at last closing of Feddra");
  struct Row {
    const char* entry;
    const char* shortcut;
  } rows[] = {{"Open Last Saved", "Ctrl+L"}, {"New Session", ""}, {"Open...", "Ctrl+O"},
              {"Save...", "Ctrl+S"},        {"Exit", "Alt+F4"},  {"Info", "Ctrl+I"}};
  // New Session must have no shortcut at all, an empty string.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.entry);
    QAction* action = window->MenuAction(r.entry);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut().toString(), r.shortcut);
  }
  EXPECT_EQ(explorer->parentWidget(), window->Pages()->widget(0));
  EXPECT_EQ(inspector->parentWidget(), window->Pages()->widget(1));
  EXPECT_EQ(inspector->windowTitle(), "OPC Inspector");
  EXPECT_EQ(Column(inspector->Groups(), 0), QStringList{"Default"});
  QStringList headers;
  for (int c = 0; c < inspector->ItemView()->columnCount(); ++c) headers << inspector->ItemView()->headerItem()->text(c);
  EXPECT_EQ(headers, (QStringList{"ItemId", "Accesspath", "Active", "Value", "HexVal", "Time", "Quality"}));
}

TEST_F(GuiTest, StatusPanelAndTimerFollowTheConnection) {
  EXPECT_EQ(window->StatusLabel(0)->text(), "not connected");
  // The timer runs at 1000 ms from the start, and a tick without a connection stops it.
  EXPECT_TRUE(window->Timer()->isActive());
  EXPECT_EQ(window->Timer()->interval(), 1000);
  Model().TimerTick();  // the first tick finds no connection
  EXPECT_FALSE(window->Timer()->isActive());

  // Connect with an empty server line only says so; no connection is made.
  QTest::mouseClick(window->ConnectButton(), Qt::LeftButton);
  EXPECT_EQ(messages.Texts(), Names{"first select OPC Server"});

  // Set before connecting, so the vendor text reaches the third status panel.
  fake->status.szVendorInfo = "Scripted vendor";
  Connect();
  EXPECT_TRUE(window->Timer()->isActive());
  Model().TimerTick();
  EXPECT_EQ(window->StatusLabel(0)->text(), kopl::testing::kScriptedProgId);
  EXPECT_EQ(window->StatusLabel(1)->text(), "running");
  EXPECT_EQ(window->StatusLabel(2)->text(), "Scripted vendor");
  EXPECT_EQ(inspector->StateLabel(0)->text(), "Default");
  EXPECT_EQ(inspector->StateLabel(3)->text(), "active");

  fake->ShutdownSink()->ShutdownRequest("bye");
  // Run lets the server's shutdown request be handled before the checks.
  Run();
  // A shutdown leaves the error line red, the status panels cleared, the timer stopped and the
  // explorer tree empty.
  EXPECT_EQ(window->ErrorLine()->text(), "Disconnect from Server");
  EXPECT_TRUE(window->ErrorLine()->styleSheet().contains("red"));
  EXPECT_EQ(window->StatusLabel(0)->text(), "not connected");
  EXPECT_EQ(window->StatusLabel(2)->text(), "");
  EXPECT_FALSE(window->Timer()->isActive());
  EXPECT_EQ(explorer->Tree()->topLevelItemCount(), 0);
}

TEST_F(GuiTest, ServerLineKeepsWhatIsTypedAndTheLastServer) {
  Connect();
  // A second window over the same settings file starts with the server of the last connection.
  auto again = std::make_unique<TMainDlg>(dialogs, messages, TMainModel::Options{dir / "Feddra.ini", kLastConfigFile, &apartment, &clock});
  again->show();
  EXPECT_EQ(again->ServerCombo()->currentText(), kopl::testing::kScriptedProgId);
  // The list comes from the registry when it first opens.
  again->ServerCombo()->showPopup();
  // Opening the list fills it with the single registered server and keeps the typed text.
  EXPECT_EQ(again->ServerCombo()->count(), 1);
  EXPECT_EQ(again->ServerCombo()->itemText(0), kopl::testing::kScriptedProgId);
  EXPECT_EQ(again->ServerCombo()->currentText(), kopl::testing::kScriptedProgId);
  again->ServerCombo()->hidePopup();
}

TEST_F(GuiTest, BranchClicksShowTheirLeaves) {
  Connect();
  ASSERT_NE(Branch("Zentrale"), nullptr);
  QTreeWidgetItem* station1 = Branch("Zentrale", "Station1");
  ASSERT_NE(station1, nullptr);
  // Making the branch current, without a click, is enough to list its leaves.
  explorer->Tree()->setCurrentItem(station1);
  ASSERT_EQ(explorer->Leafs()->count(), 2);
  EXPECT_EQ(explorer->Leafs()->item(1)->text(), "BA1");
}

TEST_F(GuiTest, ItemsToInspectorArePostedThenAddedToThePickedGroup) {
  Connect();
  explorer->Tree()->setCurrentItem(Branch("Zentrale", "Station1"));
  // Nothing selected: nothing is posted.
  explorer->ItemsToInspector()->trigger();
  QCoreApplication::processEvents();
  // No group was asked for, since nothing was selected.
  EXPECT_TRUE(dialogs.asked.empty());

  explorer->Leafs()->item(0)->setSelected(true);
  explorer->Leafs()->item(1)->setSelected(true);
  // The picker answers with the first group name, Default.
  dialogs.select_group = [](const Names& names) { return names.front(); };
  explorer->ItemsToInspector()->trigger();
  EXPECT_TRUE(dialogs.asked.empty());  // posted: handled after the menu command returned
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs.asked, Names{"SelectGroup"});
  EXPECT_EQ(Column(inspector->ItemView(), 0), (QStringList{"Zentrale.Station1.AE1", "Zentrale.Station1.BA1"}));
  // Added items show - in the Value column until data arrives.
  EXPECT_EQ(Column(inspector->ItemView(), 3), (QStringList{"-", "-"}));

  // Every AE1 of the space, and the leaf list keeps its selection.
  explorer->Leafs()->setCurrentRow(0);
  // Adds every item of the space with the current leaf's name, both stations' AE1, after the rows
  // already there; the duplicate of Station1.AE1 is kept.
  explorer->IdenticalToInspector()->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(Column(inspector->ItemView(), 0), (QStringList{"Zentrale.Station1.AE1", "Zentrale.Station1.BA1",
                                                          "Zentrale.Station1.AE1", "Zentrale.Station2.AE1"}));
  EXPECT_FALSE(explorer->Leafs()->selectedItems().isEmpty());

  // An I4 of 255 shows as decimal in column 3, as $ FF in the hex column and with good quality.
  SendData("Default", {"Zentrale.Station1.BA1"}, {kopl::Variant::I4(255)});
  EXPECT_EQ(inspector->ItemView()->topLevelItem(1)->text(3), "255");
  EXPECT_EQ(inspector->ItemView()->topLevelItem(1)->text(4), "$ FF");
  EXPECT_EQ(inspector->ItemView()->topLevelItem(1)->text(6), "good");
}

TEST_F(GuiTest, GroupClicksShowTheirItems) {
  Connect();
  Model().Inspector().AddItems(Model().Inspector().SelectedGroup(), {"Zentrale.Station1.AE1"});
  // The edit dialog is answered by naming the new group Second.
  dialogs.edit_group = [](kopl::tGroupStateRec& s) {
    s.Name = "Second";
    return true;
  };
  window->Pages()->setCurrentIndex(1);
  inspector->GroupPopup()->actions()[0]->trigger();  // "Add Group..."
  EXPECT_EQ(Column(inspector->Groups(), 0), (QStringList{"Default", "Second"}));
  // The new group becomes current, so the item view shows its empty list.
  EXPECT_EQ(inspector->Groups()->currentItem()->text(0), "Second");
  EXPECT_EQ(inspector->ItemView()->topLevelItemCount(), 0);

  QTreeWidget* groups = inspector->Groups();
  // A click on the first row selects Default again and shows its one item, leaving both groups in
  // place.
  QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, groups->visualItemRect(groups->topLevelItem(0)).center());
  EXPECT_EQ(Model().Inspector().SelectedNode(), 0);
  EXPECT_EQ(Column(inspector->ItemView(), 0), QStringList{"Zentrale.Station1.AE1"});
  EXPECT_EQ(groups->topLevelItemCount(), 2);
}

TEST_F(GuiTest, ItemPopupIsEnabledOnlyWithAGroup) {
  Connect();
  Model().Inspector().AddItems(Model().Inspector().SelectedGroup(), {"Zentrale.Station1.AE1"});
  inspector->ItemView()->setCurrentItem(inspector->ItemView()->topLevelItem(0));
  // With a group and a current item, every entry of the item popup is enabled and Active is
  // checked.
  inspector->ItemPopupPopup();
  for (QAction* a : inspector->ItemPopup()->actions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  EXPECT_TRUE(inspector->ActiveAction()->isChecked());

  // Clicking "Active" takes the item off, and the row says so.
  inspector->ActiveAction()->trigger();
  // An inactive item shows a single space in the Active column.
  EXPECT_EQ(inspector->ItemView()->topLevelItem(0)->text(2), " ");
  inspector->ItemPopupPopup();
  EXPECT_FALSE(inspector->ActiveAction()->isChecked());

  // A double-click on a row asks for a value to write.
  window->Pages()->setCurrentIndex(1);
  QTreeWidget* view = inspector->ItemView();
  QRect row = view->visualItemRect(view->topLevelItem(0));
  DoubleClick(view->viewport(), row);
  ASSERT_FALSE(dialogs.asked.empty());
  // The scripted dialogs record the request as InputQuery, the caption, then the prompt after a
  // slash.
  EXPECT_EQ(dialogs.asked.back(), "InputQuery Sync Write new Value / new Value");

  Model().Inspector().RemoveAllGroups();
  // Without any group, every item popup entry is disabled and both views are empty.
  inspector->ItemPopupPopup();
  for (QAction* a : inspector->ItemPopup()->actions()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  EXPECT_EQ(inspector->Groups()->topLevelItemCount(), 0);
  EXPECT_EQ(inspector->ItemView()->topLevelItemCount(), 0);
}

TEST_F(GuiTest, SessionCommandsShowTheInspector) {
  Connect();
  window->close();  // connected: the last configuration is kept
  ASSERT_TRUE(dir.Exists(kLastConfigFile));
  window->show();
  // Loading the last configuration switches to the Inspector page and restores the server line and
  // the groups, with the first group current.
  QTest::mouseClick(window->LoadLastConfigButton(), Qt::LeftButton);
  EXPECT_EQ(window->Pages()->currentIndex(), 1);
  EXPECT_EQ(window->ServerCombo()->currentText(), kopl::testing::kScriptedProgId);
  EXPECT_EQ(Column(inspector->Groups(), 0), QStringList{"Default"});
  EXPECT_EQ(inspector->Groups()->currentItem(), inspector->Groups()->topLevelItem(0));

  // A new session empties the server line and the group list and disconnects.
  window->MenuAction("New Session")->trigger();
  EXPECT_EQ(window->ServerCombo()->currentText(), "");
  EXPECT_EQ(inspector->Groups()->topLevelItemCount(), 0);
  EXPECT_FALSE(Model().OPCServer().Active());

  // A failing command goes to the program's report, not into the loop.
  std::remove((dir / kLastConfigFile).c_str());
  QTest::mouseClick(window->LoadLastConfigButton(), Qt::LeftButton);
  // The one report names the missing file.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find(kLastConfigFile), std::string::npos);
}

TEST_F(GuiTest, PropertiesFormByDoubleClickClosesWithEscape) {
  // One property, 5002, holding a UI2 of 255; the row shows its type as 18 =UI2 and the hex as $
  // FF.
  fake->properties["Zentrale.Station1.BA1"] = {{5002, "Code", platform::com::VT_UI2, kopl::Variant::UI2(255)}};
  Connect();
  explorer->Tree()->setCurrentItem(Branch("Zentrale", "Station1"));
  explorer->Leafs()->setCurrentRow(1);
  // The form is modal: look at it, then close it with Escape, from inside its loop.
  QString caption;
  QStringList row;
  int hex_right = 0, hex_needed = 0, visible_right = 0;
  // Runs inside the form's modal loop, which the double-click below opens: it reads the caption,
  // the first row and the column geometry, then closes the form with Escape.
  QTimer::singleShot(0, [&] {
    caption = properties->Box()->title();
    QTreeWidget* list = properties->List();
    if (QTreeWidgetItem* item = list->topLevelItem(0)) {
      for (int c = 0; c < 5; ++c) row << item->text(c);
    }
    // Where the HexValue column ends, what it needs, and how far the list shows.
    hex_right = list->header()->sectionViewportPosition(4) + list->header()->sectionSize(4);
    // What the column needs: the wider of its cell text and its header text.
    hex_needed = std::max(list->fontMetrics().horizontalAdvance(row.value(4)),
                          list->header()->fontMetrics().horizontalAdvance(QStringLiteral("HexValue")));
    visible_right = list->viewport()->width();
    QTest::keyClick(properties, Qt::Key_Escape);
  });
  QTimer::singleShot(5000, [&] { properties->reject(); });  // a safety net, not a wait
  QListWidget* leafs = explorer->Leafs();
  DoubleClick(leafs->viewport(), leafs->visualItemRect(leafs->item(1)));
  EXPECT_FALSE(properties->isVisible());
  // The caption has a space on each side of the item id.
  EXPECT_EQ(caption, " Item Zentrale.Station1.BA1 ");
  EXPECT_EQ(row, (QStringList{"5002", "Code", "18 =UI2", "255", "$ FF"}));
  // The last column is on the form, as wide as its texts.
  EXPECT_LE(hex_right, visible_right);
  EXPECT_GE(properties->List()->header()->sectionSize(4), hex_needed);
}

// The inspector's "Add Item.." as the user works it, in the real browse dialog: each step
// gets the open dialog and ends it.
void OnBrowseDialog(ScriptedDialogs& dialogs, std::vector<std::function<void(TKoplDlgBrowse&)>> steps) {
  // Shared so every copy of the lambda consumes one queue: each browse request takes the next
  // step.
  auto left = std::make_shared<std::vector<std::function<void(TKoplDlgBrowse&)>>>(std::move(steps));
  dialogs.browse_items = [left](kopl::TKoplBrowser& browser, std::vector<std::string>& ids, bool root) {
    // Scheduled before the modal BrowseItems below starts, so it fires inside the dialog's loop
    // with the dialog active.
    QTimer::singleShot(0, [left] {
      auto* dlg = qobject_cast<TKoplDlgBrowse*>(QApplication::activeModalWidget());
      // Without an active browse dialog there is nothing to drive.
      if (!dlg) return;
      // Steps used up: the dialog is simply cancelled.
      if (left->empty()) return dlg->reject();
      auto step = left->front();
      left->erase(left->begin());
      step(*dlg);
      if (dlg->isVisible()) dlg->reject();  // a step that left it open
    });
    // The real dialog, without a parent, whose result goes back to the inspector.
    return BrowseItems(nullptr, browser, ids, root);
  };
}

// Finds a dialog button by its exact text, mnemonic & included; a missing one fails the test and
// gives nullptr.
QPushButton* Button(QDialog& dlg, const QString& text) {
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// Selects the list entry of that text in the browse dialog.
void Pick(TKoplDlgBrowse& dlg, const QString& text) {
  const QList<QListWidgetItem*> found = dlg.List()->findItems(text, Qt::MatchExactly);
  // Exactly one entry must match, else the test fails and Pick returns without selecting.
  ASSERT_EQ(found.size(), 1) << text.toStdString();
  dlg.List()->setCurrentItem(found.front());
}

TEST_F(GuiTest, TheAddItemDialogLeavesTheExplorerWhereItWas) {
  fake->properties["Zentrale.Station1.AE1"] = {{5001, "Unit", platform::com::VT_BSTR, kopl::Variant::Str("bar")}};
  Connect();
  explorer->Tree()->setCurrentItem(Branch("Zentrale", "Station1"));
  window->Pages()->setCurrentIndex(1);
  OnBrowseDialog(dialogs, {
                              // The other station's AE1 added.
                              [](TKoplDlgBrowse& dlg) {
                                // Back leads up to Zentrale, Open enters Station2, and Open on the
                                // leaf AE1 accepts it.
                                QTest::mouseClick(dlg.BackButton(), Qt::LeftButton);
                                Pick(dlg, "Station2");
                                QTest::mouseClick(dlg.OpenButton(), Qt::LeftButton);
                                Pick(dlg, "AE1");
                                QTest::mouseClick(dlg.OpenButton(), Qt::LeftButton);
                              },
                              // A filter and "Writable" tried, then given up.
                              [](TKoplDlgBrowse& dlg) {
                                dlg.Filter()->setText("RM_*");
                                QTest::mouseClick(dlg.Writable(), Qt::LeftButton);
                                // Cancel after a filter and Writable adds nothing.
                                QTest::mouseClick(Button(dlg, "&Cancel"), Qt::LeftButton);
                              },
                          });
  QAction* add_item = inspector->ItemPopup()->actions()[0];
  inspector->ItemPopupPopup();
  // Two triggers, one per scripted step; only the first adds an item.
  add_item->trigger();
  add_item->trigger();
  EXPECT_EQ(Column(inspector->ItemView(), 0), QStringList{"Zentrale.Station2.AE1"});

  // Station1 is still selected and shown: its leaves are what the explorer hands on.
  window->Pages()->setCurrentIndex(0);
  ASSERT_EQ(explorer->Leafs()->count(), 2);
  // BA1 is Station1's leaf, so its id names Station1 though the dialog last browsed Station2.
  explorer->Leafs()->item(1)->setSelected(true);  // BA1
  dialogs.select_group = [](const Names& names) { return names.front(); };
  explorer->ItemsToInspector()->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(Column(inspector->ItemView(), 0), (QStringList{"Zentrale.Station2.AE1", "Zentrale.Station1.BA1"}));
  // and its write goes to Station1.
  dialogs.input_query = [](const std::string&, const std::string&, std::string& value) {
    value = "1";
    return true;
  };
  window->Pages()->setCurrentIndex(1);
  QTreeWidget* view = inspector->ItemView();
  // The double-click writes; the single write must carry one handle, which the fake maps back to
  // Station1.BA1.
  DoubleClick(view->viewport(), view->visualItemRect(view->topLevelItem(1)));
  ASSERT_FALSE(fake->Group("Default")->writes.empty());
  const auto& written = fake->Group("Default")->writes.back();
  ASSERT_EQ(written.handles.size(), 1u);
  EXPECT_EQ(fake->Group("Default")->items.at(written.handles[0]).id, "Zentrale.Station1.BA1");

  // The properties of a leaf are Station1's too.
  window->Pages()->setCurrentIndex(0);
  QString caption;
  // Reads the caption inside the form's loop and closes it.
  QTimer::singleShot(0, [&] {
    caption = properties->Box()->title();
    properties->reject();
  });
  QListWidget* leafs = explorer->Leafs();
  DoubleClick(leafs->viewport(), leafs->visualItemRect(leafs->item(0)));
  EXPECT_EQ(caption, " Item Zentrale.Station1.AE1 ");

  // The dialog's filter stayed in the dialog: a new connection shows the whole space.
  QTest::mouseClick(window->DisconnectButton(), Qt::LeftButton);
  fake->position.clear();  // as a new server object stands: at the root
  Connect();
  // After reconnecting, the tree shows all stations again and the leaf list starts empty.
  EXPECT_NE(Branch("Zentrale", "Station2"), nullptr);
  EXPECT_EQ(explorer->Leafs()->count(), 0);  // the root has no leaves of its own
  explorer->Tree()->setCurrentItem(Branch("Zentrale", "Station2"));
  // Station2 has AE1 only.
  EXPECT_EQ(explorer->Leafs()->count(), 1);
}

// The dialog tests under their own name, on the same fixture.
class DialogGuiTest : public GuiTest {};

TEST_F(DialogGuiTest, ServerSelectionOkNeedsAServer) {
  com::ServerRegistration r;
  r.clsid = *com::GuidFromString("{11111111-0000-0000-0000-000000000001}");
  r.prog_id = "Vendor.Both.1";
  r.readable_name = "Both kinds";
  r.categories = {com::CATID_OPCDAServer10, com::CATID_OPCDAServer20};
  platform::Registry reg;
  ASSERT_TRUE(com::RegisterServer(r, reg));

  TKoplServerBrowseDlg dlg(messages);
  EXPECT_EQ(dlg.windowTitle(), "Select OPC Server");
  EXPECT_TRUE(dlg.SearchButton()->isDefault());
  dlg.show();
  // OK before any search finds no server: the dialog closes rejected.
  QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);

  // Shown again, since done closed it.
  dlg.show();
  QTest::mouseClick(dlg.SearchButton(), Qt::LeftButton);
  // The one server names two categories, so it appears under both top-level nodes.
  ASSERT_EQ(dlg.Tree()->topLevelItemCount(), 2);
  EXPECT_EQ(dlg.Tree()->topLevelItem(0)->text(0), "DA Servers 1.0");
  EXPECT_EQ(dlg.Tree()->topLevelItem(1)->text(0), "DA Servers 2.0");
  dlg.Tree()->setCurrentItem(dlg.Tree()->topLevelItem(1)->child(0));
  EXPECT_EQ(dlg.ServerName()->text(), "Vendor.Both.1");
  EXPECT_EQ(dlg.ClassId()->text(), "{11111111-0000-0000-0000-000000000001}");
  // A category node clears the fields.
  dlg.Tree()->setCurrentItem(dlg.Tree()->topLevelItem(0));
  EXPECT_EQ(dlg.ServerName()->text(), "");
  dlg.Tree()->setCurrentItem(dlg.Tree()->topLevelItem(0)->child(0));
  // The server under DA Servers 1.0 is the same one, and OK now accepts.
  QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(DialogGuiTest, BrowseDialogFilterEnterAndBranches) {
  kopl::TKoplBrowser& browser = Model().OPCServer().Browser();
  std::vector<std::string> ids;
  // Not connected: no dialog at all.
  QTimer::singleShot(0, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  EXPECT_FALSE(BrowseItems(nullptr, browser, ids, true));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  Connect();
  TKoplDlgBrowse dlg(browser, true);
  EXPECT_EQ(dlg.windowTitle(), "Open OPC Item");
  dlg.show();
  // A new dialog at the root: data type EMPTY, path root, the single entry Zentrale.
  EXPECT_EQ(dlg.DataType()->currentText(), "EMPTY");
  EXPECT_EQ(dlg.PathField()->text(), "root");
  ASSERT_EQ(dlg.List()->count(), 1);

  // "&Open" on a branch enters it and keeps the dialog open.
  QTest::mouseClick(dlg.OpenButton(), Qt::LeftButton);
  QTest::mouseClick(dlg.OpenButton(), Qt::LeftButton);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.PathField()->text(), "Station1");

  // Enter in the filter field applies the filter and keeps the dialog open.
  QApplication::setActiveWindow(&dlg);
  dlg.Filter()->setFocus();
  ASSERT_TRUE(dlg.Filter()->hasFocus());
  QTest::keyClicks(dlg.Filter(), "BA");
  // Return in the filter field refreshes with BA, leaving only BA1, instead of closing.
  QTest::keyClick(dlg.Filter(), Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(dlg.List()->count(), 1);
  EXPECT_EQ(dlg.List()->item(0)->text(), "BA1");

  // Open on the leaf accepts with its full item id.
  QTest::mouseClick(dlg.OpenButton(), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.ItemIDs(), Names{"Zentrale.Station1.BA1"});
}

TEST_F(DialogGuiTest, GroupDialogRefusesBlankNamesAndBadNumbers) {
  TEditGroupDlg dlg(messages);
  EXPECT_EQ(dlg.windowTitle(), "Edit Group");
  dlg.State.UpdateRate = 500;
  dlg.State.Active = true;
  dlg.show();
  // State set before show is what the fields display.
  EXPECT_EQ(dlg.UpdateRate()->text(), "500");
  EXPECT_TRUE(dlg.Active()->isChecked());
  dlg.GroupName()->setText("   ");
  // A blank name gives one beep and keeps the dialog open.
  QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
  EXPECT_EQ(messages.beeps, 1);
  EXPECT_TRUE(dlg.isVisible());

  dlg.GroupName()->setText("Fast");
  dlg.UpdateRate()->setText("quick");
  // A rate that is no number keeps it open too, and the one report quotes the bad text.
  QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
  EXPECT_TRUE(dlg.isVisible());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("quick"), std::string::npos);

  dlg.UpdateRate()->setText("250");
  // Valid texts accept and land in State.
  QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.State.Name, "Fast");
  EXPECT_EQ(dlg.State.UpdateRate, 250);
}

// The window manager shows a dialog's title with the program's name after it, and cuts what its
// width does not hold: every dialog has room for the whole of it.
TEST_F(DialogGuiTest, DialogsHaveRoomForTheirWholeTitle) {
  // Titles are measured with the program's name as the window manager shows them; reset at the end
  // for the tests after.
  QApplication::setApplicationDisplayName("OPC Explorer");
  Connect();
  TEditGroupDlg group(messages);
  TSelGroupDlg picker({"Default"});
  TKoplServerBrowseDlg server(messages);
  TKoplDlgBrowse browse(Model().OPCServer().Browser(), true);
  // The properties form comes from the fixture.
  for (QWidget* dialog : std::initializer_list<QWidget*>{&group, &picker, &server, &browse, properties}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    dialog->show();
    EXPECT_GE(dialog->width(), platform::qt::TitleWidth(dialog->windowTitle()));
    dialog->hide();
  }
  // A timer an earlier test left for a dialog that never came must not close this one.
  QCoreApplication::processEvents();
  int width = 0;
  QString title;
  // Re-arms itself until a visible modal QDialog is up, then records its width and title and
  // rejects it, so InputQuery returns.
  std::function<void()> measure = [&] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return QTimer::singleShot(0, measure);  // not up yet
    width = box->width();
    title = box->windowTitle();
    box->reject();
  };
  QTimer::singleShot(0, measure);
  std::string value;
  TQtDialogs(messages).InputQuery("Async Write new Value", "new Value", value);
  EXPECT_EQ(title, "Async Write new Value");
  EXPECT_GE(width, platform::qt::TitleWidth(title));
  QApplication::setApplicationDisplayName(QString());
}

TEST_F(DialogGuiTest, GroupPickerSelectsTheFirstAndTakesADoubleClick) {
  TSelGroupDlg dlg({"Default", "Fast"});
  EXPECT_EQ(dlg.windowTitle(), "Items to Group");
  dlg.show();
  // Shown with nothing selected, the picker makes the first name current.
  EXPECT_EQ(dlg.Picked(), "Default");
  QListWidget* list = dlg.List();
  // The double-click on Fast selects it and accepts.
  DoubleClick(list->viewport(), list->visualItemRect(list->item(1)));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.Picked(), "Fast");

  TSelGroupDlg none({});
  none.show();
  // An empty list gives an empty pick.
  EXPECT_EQ(none.Picked(), "");
}

}  // namespace
}  // namespace explorer::testing
