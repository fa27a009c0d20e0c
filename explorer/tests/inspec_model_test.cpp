// The inspector's logic against the scripted server: group nodes, rows linked to items, data
// changes, the group and item commands, writes and the protocol.
#include <gtest/gtest.h>

#include <clocale>

#include "explorer/tests/explorer_fixture.h"
#include "opcclient/kopl_errors.h"

namespace explorer::testing {
namespace {

using Names = std::vector<std::string>;
using kopl::Variant;
namespace com = platform::com;

// What the inspector told its window, as one text per notification.
struct RecordingView final : TInspecView {
  // One text per notification in the order the inspector sent them; tests clear it right before
  // the step they check, so only that step's notifications are compared.
  std::vector<std::string> seen;
  void GroupsChanged() override { seen.push_back("groups"); }
  void RowsReset() override { seen.push_back("rows"); }
  void RowAdded(int r) override { seen.push_back("added " + std::to_string(r)); }
  void RowChanged(int r) override { seen.push_back("changed " + std::to_string(r)); }
  void RowRemoved(int r) override { seen.push_back("removed " + std::to_string(r)); }
  void GroupStateChanged() override { seen.push_back("state"); }
};

// Each test starts with four item IDs known to the scripted server, A.Temp declared as VT_R8, and
// the recording view attached to the inspector.
class InspecModelTest : public ExplorerTest {
 protected:
  RecordingView view;

  void SetUp() override {
    ExplorerTest::SetUp();
    Know({"A.Level", "A.Temp", "B.Level", "B.Pump"});
    fake->known["A.Temp"].canonical = com::VT_R8;
    // The view is attached before FormShow, so whatever the sheet reports while it is first shown
    // already lands in seen.
    Inspector().SetView(&view);
    main->FormShow();
  }
  // A group through "Add Group..." with the dialog's name.
  void AddGroup(const std::string& name) {
    // The name is captured by copy: the lambda stays stored in dialogs after this helper returns,
    // and a captured reference to the parameter would dangle. Returning true stands for OK in the
    // dialog.
    dialogs.edit_group = [name](kopl::tGroupStateRec& s) {
      s.Name = name;
      return true;
    };
    Inspector().AddGroup();
  }
  // Collects the ItemId of each row in display order, so a test can compare the whole row list in
  // one expectation.
  Names RowIds() {
    Names ids;
    for (int i = 0; i < Inspector().RowCount(); ++i) ids.push_back(Inspector().Row(i).ItemId);
    return ids;
  }
  // Looks the group up by name and indexes its items; Find's result is dereferenced unchecked, so
  // only groups the test created may be passed.
  kopl::TKoplItem& Item(const std::string& group, int index) { return Server().OPCGroups().Find(group)->OPCItems()[index]; }
};

TEST_F(InspecModelTest, StartsWithTheGroupDefaultOnlyOnce) {
  EXPECT_EQ(Inspector().GroupNodes(), Names{"Default"});
  EXPECT_EQ(Inspector().SelectedNode(), 0);
  ASSERT_NE(Inspector().SelectedGroup(), nullptr);
  // Showing the sheet again neither raises for the existing "Default" nor empties anything.
  AddGroup("A");
  // A second FormShow must keep A and must not add a second "Default".
  main->FormShow();
  EXPECT_EQ(Inspector().GroupNodes(), (Names{"Default", "A"}));
}

TEST_F(InspecModelTest, AddGroupTakesTheDialogsValuesAsNewDefaults) {
  // Checks both what the dialog is shown (empty name, rate 1000, active) and that the accepted
  // values become the server's OPCGroupDefault for later groups.
  kopl::tGroupStateRec shown;
  dialogs.edit_group = [&](kopl::tGroupStateRec& s) {
    shown = s;
    s.Name = "Fast";
    s.UpdateRate = 250;
    s.Active = false;
    s.DeadBand = 0.5f;
    return true;
  };
  Inspector().AddGroup();
  EXPECT_EQ(shown.Name, "");
  EXPECT_EQ(shown.UpdateRate, 1000);
  EXPECT_TRUE(shown.Active);
  EXPECT_EQ(Inspector().GroupNodes(), (Names{"Default", "Fast"}));
  EXPECT_EQ(Inspector().SelectedNode(), 1);
  kopl::TKoplGroup* fast = Inspector().SelectedGroup();
  ASSERT_NE(fast, nullptr);
  EXPECT_EQ(fast->UpdateRate(), 250);
  EXPECT_FALSE(fast->IsActive());
  EXPECT_EQ(Server().OPCGroupDefault().UpdateRate, 250);
  EXPECT_EQ(Server().OPCGroupDefault().DeadBand, 0.5f);

  // The next dialog starts from them; Cancel changes nothing.
  dialogs.edit_group = [&](kopl::tGroupStateRec& s) {
    shown = s;
    return false;
  };
  // The dialog now starts at rate 250; returning false cancels, so the tree stays at two nodes.
  Inspector().AddGroup();
  EXPECT_EQ(shown.UpdateRate, 250);
  EXPECT_EQ(Inspector().GroupNodes().size(), 2u);
}

TEST_F(InspecModelTest, DuplicateGroupNameRaisesAndLeavesTheTree) {
  AddGroup("A");
  try {
    AddGroup("A");
    ADD_FAILURE() << "no exception";
  } catch (const kopl::EOPCException& e) {
    // The message names the group, and the tree afterwards holds one A node, not two.
    EXPECT_STREQ(e.what(), "group A already exists");
  }
  EXPECT_EQ(Inspector().GroupNodes(), (Names{"Default", "A"}));
}

TEST_F(InspecModelTest, GroupTheServerRefusedStillGetsItsNode) {
  ConnectScripted();
  // The scripted server refuses AddGroup: the exception still propagates, yet the group remains in
  // the client's list and in the tree.
  fake->fail["AddGroup"] = com::OPC_E_DUPLICATENAME;
  EXPECT_THROW(AddGroup("A"), kopl::EOPCException);
  EXPECT_NE(Server().OPCGroups().Find("A"), nullptr);
  EXPECT_EQ(Inspector().GroupNodes(), (Names{"Default", "A"}));
}

TEST_F(InspecModelTest, NewRowsShowDashesUntilTheirFirstDataChange) {
  ConnectScripted();
  AddGroup("A");
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level", "A.Temp"});
  ASSERT_EQ(RowIds(), (Names{"A.Level", "A.Temp"}));
  const TItemRow& level = Inspector().Row(0);
  EXPECT_EQ(level.Active, "X");
  EXPECT_EQ(level.Value, "-");
  EXPECT_EQ(level.Time, "-");
  EXPECT_EQ(level.Quality, "-");
  EXPECT_EQ(level.HexVal, "");
  // The item points back at its row; data changes reach the row through this link.
  EXPECT_EQ(level.Item->Data, &level);

  view.seen.clear();
  SendData("A", {"A.Level", "A.Temp"}, {Variant::I4(255), Variant::R8(2.5)});
  // One "changed" per row, in row order, for a single data change carrying two items.
  EXPECT_EQ(view.seen, (Names{"changed 0", "changed 1"}));
  EXPECT_EQ(Inspector().Row(0).Value, "255");
  // An integer also gets a hex text, 255 giving "$ FF"; the R8 value in row 1 gets none.
  EXPECT_EQ(Inspector().Row(0).HexVal, "$ FF");
  EXPECT_EQ(Inspector().Row(0).Quality, "good");
  EXPECT_EQ(Inspector().Row(0).Time, "00:00:00");
  EXPECT_EQ(Inspector().Row(1).Value, "2.5");
  EXPECT_EQ(Inspector().Row(1).HexVal, "");

  // A quality argument of 0xC1 on the same item turns the row's quality text into "bad".
  SendData("A", {"A.Level"}, {Variant::I4(1)}, 0xC1);
  EXPECT_EQ(Inspector().Row(0).Quality, "bad");
}

TEST_F(InspecModelTest, SwitchingGroupsDetachesTheOldRows) {
  ConnectScripted();
  AddGroup("A");
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level"});
  SendData("A", {"A.Level"}, {Variant::I4(7)});
  AddGroup("B");
  Inspector().AddItems(Inspector().SelectedGroup(), {"B.Level"});
  // Items added to a group that is not shown get no row.
  Inspector().AddItemsToGroup("A", {"A.Temp"});
  // Only the group shown has rows: A.Temp, added to the hidden group A, gets none, and both A
  // items are unlinked.
  EXPECT_EQ(RowIds(), Names{"B.Level"});
  EXPECT_EQ(Item("A", 0).Data, nullptr);
  EXPECT_EQ(Item("A", 1).Data, nullptr);

  view.seen.clear();
  SendData("A", {"A.Level"}, {Variant::I4(8)});
  // Data for the hidden group sends no notification and leaves B's row untouched.
  EXPECT_TRUE(view.seen.empty());
  EXPECT_EQ(Inspector().Row(0).Value, "-");

  // Back on A, its rows show what the items already hold.
  Inspector().SelectNode(1);
  EXPECT_EQ(RowIds(), (Names{"A.Level", "A.Temp"}));
  // The item kept the 8 that arrived while A was hidden, so the rebuilt row shows it at once;
  // A.Temp never had data and stays "-".
  EXPECT_EQ(Inspector().Row(0).Value, "8");
  EXPECT_EQ(Inspector().Row(1).Value, "-");
  EXPECT_EQ(Item("B", 0).Data, nullptr);
}

TEST_F(InspecModelTest, ItemTheServerRefusesRaisesAndStillShowsItsRow) {
  ConnectScripted();
  AddGroup("A");
  try {
    // A.Nowhere is refused; the message starts with the refused ID followed by the server's
    // reason.
    Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level", "A.Nowhere", "A.Temp"});
    ADD_FAILURE() << "no exception";
  } catch (const kopl::EOPCException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("OPC Command:\r\nA.Nowhere- ", 0), 0u) << e.what();
  }
  // The ID after the refused one is never added, while the refused one keeps its row and its item:
  // two rows, two items.
  EXPECT_EQ(RowIds(), (Names{"A.Level", "A.Nowhere"}));
  EXPECT_EQ(Server().OPCGroups().Find("A")->OPCItems().Count(), 2);
}

TEST_F(InspecModelTest, RemovingAGroupShowsTheNeighbour) {
  AddGroup("A");
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level"});
  AddGroup("B");
  Inspector().AddItems(Inspector().SelectedGroup(), {"B.Level", "B.Pump"});
  Inspector().SelectNode(1);
  Inspector().RemoveGroup();
  // Removing node 1 removes A; B moves up into index 1 and stays selected with its rows.
  EXPECT_EQ(Inspector().GroupNodes(), (Names{"Default", "B"}));
  EXPECT_EQ(Inspector().SelectedNode(), 1);
  EXPECT_EQ(RowIds(), (Names{"B.Level", "B.Pump"}));
  Inspector().RemoveGroup();
  // With B gone the selection falls back to node 0, Default, which has no rows.
  EXPECT_EQ(Inspector().SelectedNode(), 0);
  EXPECT_TRUE(RowIds().empty());
  EXPECT_EQ(Server().OPCGroups().Count(), 1);

  Inspector().RemoveAllGroups();
  EXPECT_TRUE(Inspector().GroupNodes().empty());
  // With no groups the selection is -1 and the item menu is disabled; RemoveGroup then does
  // nothing.
  EXPECT_EQ(Inspector().SelectedNode(), -1);
  EXPECT_EQ(Server().OPCGroups().Count(), 0);
  EXPECT_FALSE(Inspector().ItemMenuEnabled());
  Inspector().RemoveGroup();  // nothing selected: nothing happens
}

TEST_F(InspecModelTest, GroupPropertiesGoToTheGroupInOrder) {
  ConnectScripted();
  kopl::tGroupStateRec shown;
  dialogs.edit_group = [&](kopl::tGroupStateRec& s) {
    shown = s;
    s.Name = "Renamed";
    s.UpdateRate = 500;
    s.DeadBand = 1.5f;
    s.TimeBias = 60;
    return true;
  };
  // Calls are cleared so the first recorded call is the rename, which runs before the rate and
  // dead band go to the group now called "Renamed".
  fake->calls.clear();
  Inspector().GroupProperties();
  EXPECT_EQ(shown.Name, "Default");
  EXPECT_EQ(shown.UpdateRate, 1000);
  EXPECT_EQ(Inspector().GroupNodes(), Names{"Renamed"});
  kopl::TKoplGroup* g = Inspector().SelectedGroup();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->UpdateRate(), 500);
  EXPECT_EQ(g->DeadBand(), 1.5f);
  EXPECT_EQ(g->TimeBias(), 60);
  ASSERT_FALSE(fake->calls.empty());
  EXPECT_EQ(fake->calls.front(), "SetName Renamed");
  EXPECT_EQ(fake->Group("Renamed")->rate, 500u);

  Inspector().RemoveAllGroups();
  // With no group selected, a message is shown instead of the dialog.
  Inspector().GroupProperties();
  EXPECT_EQ(messages.Texts(), Names{"First select Group"});
}

TEST_F(InspecModelTest, ActiveEntryFollowsTheItem) {
  ConnectScripted();
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level"});
  EXPECT_TRUE(Inspector().ItemMenuEnabled());
  EXPECT_TRUE(Inspector().ItemActiveChecked(0));
  // An index with no row reads as unchecked rather than raising.
  EXPECT_FALSE(Inspector().ItemActiveChecked(5));
  // The second argument is the entry's current checked state: true deactivates the item and shows
  // " ", false activates it and shows "X".
  Inspector().ToggleActive(0, true);
  EXPECT_EQ(Inspector().Row(0).Active, " ");
  EXPECT_FALSE(Inspector().ItemActiveChecked(0));
  EXPECT_FALSE(fake->Group("Default")->items.begin()->second.active);
  Inspector().ToggleActive(0, false);
  EXPECT_EQ(Inspector().Row(0).Active, "X");
  EXPECT_TRUE(fake->Group("Default")->items.begin()->second.active);
}

TEST_F(InspecModelTest, RemovingItemsTakesThemOffTheServer) {
  ConnectScripted();
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level", "A.Temp", "B.Level"});
  // Rows are addressed by index; after removing row 1, B.Level moves to row 1 and still gets its
  // data.
  Inspector().RemoveItem(1);
  EXPECT_EQ(RowIds(), (Names{"A.Level", "B.Level"}));
  EXPECT_EQ(fake->Group("Default")->items.size(), 2u);
  // The remaining rows still get their data.
  SendData("Default", {"B.Level"}, {Variant::I4(3)});
  EXPECT_EQ(Inspector().Row(1).Value, "3");

  Inspector().RemoveAllItems();
  EXPECT_TRUE(RowIds().empty());
  EXPECT_TRUE(fake->Group("Default")->items.empty());
  EXPECT_EQ(Inspector().SelectedGroup()->OPCItems().Count(), 0);
}

TEST_F(InspecModelTest, WritesSendTheTypedTextAsAString) {
  struct Row {
    bool async;
    const char* asked;
  } rows[] = {{false, "InputQuery Sync Write new Value / new Value"},
              {true, "InputQuery Async Write new Value / new Value"}};
  ConnectScripted();
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level"});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.asked);
    kopl::testing::ScriptedGroup* g = fake->Group("Default");
    g->writes.clear();
    dialogs.asked.clear();
    dialogs.input_query = [](const std::string&, const std::string&, std::string& v) {
      // The input dialog starts empty rather than with the current value.
      EXPECT_EQ(v, "");
      v = "42\xe4";  // Windows-1252 text
      return true;
    };
    Inspector().WriteValue(0, r.async);
    EXPECT_EQ(dialogs.asked, Names{r.asked});
    ASSERT_EQ(g->writes.size(), 1u);
    EXPECT_EQ(g->writes[0].async, r.async);
    // The typed Windows-1252 bytes reach the server converted to UTF-8 and as a string variant,
    // not parsed as a number.
    EXPECT_EQ(g->writes[0].values, std::vector<Variant>{Variant::Str("42\xc3\xa4")});

    dialogs.input_query = nullptr;  // Cancel
    Inspector().WriteValue(0, r.async);
    // Cancel sends nothing, so the write count stays at one.
    EXPECT_EQ(g->writes.size(), 1u);
  }
}

TEST_F(InspecModelTest, FailedSyncWriteRaisesWithTheItem) {
  ConnectScripted();
  fake->known["A.Level"].write_error = com::OPC_E_BADRIGHTS;
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level"});
  dialogs.input_query = [](const std::string&, const std::string&, std::string& v) {
    v = "1";
    return true;
  };
  try {
    Inspector().WriteValue(0, false);
    ADD_FAILURE() << "no exception";
  } catch (const kopl::EOPCException& e) {
    // The message lists the item ID with the reason for the error code, CRLF separated.
    EXPECT_EQ(std::string(e.what()), "cannot write Items:\r\nA.Level- The Items AccessRights do not allow the operation.\r\n");
  }
}

TEST_F(InspecModelTest, GroupStatePanelWhileConnected) {
  // Numbers read as the explorer's values and writes have them, whatever the locale says.
  const std::string locale = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  Inspector().ShowGroupState();
  // Before connecting there is no group, and the panel's texts stay empty.
  EXPECT_EQ(Inspector().GroupState().Name, "");
  ConnectScripted();
  Inspector().SelectedGroup()->SetDeadBand(0.5f);
  fake->calls.clear();
  Inspector().ShowGroupState();
  const TGroupStateTexts& s = Inspector().GroupState();
  EXPECT_EQ(s.Name, "Default");
  EXPECT_EQ(s.UpdateRate, "1000");
  // Under de_DE the C locale's comma would appear; "0.50" shows the dead band is formatted with a
  // point regardless.
  EXPECT_EQ(s.DeadBand, "0.50");
  EXPECT_EQ(s.Active, "active");
  std::setlocale(LC_NUMERIC, locale.c_str());
  // Shown once a second: from the group itself, so that a hung server cannot hold the window.
  EXPECT_EQ(fake->CountCalls("GetState"), 0u);
  Inspector().SelectedGroup()->SetIsActive(false);
  Inspector().ShowGroupState();
  EXPECT_EQ(Inspector().GroupState().Active, "not active");
  main->Disconnect();
  Inspector().ShowGroupState();
  // After Disconnect the panel empties again.
  EXPECT_EQ(Inspector().GroupState().UpdateRate, "");
}

TEST_F(InspecModelTest, DeadBandWithTwoDecimals) {
  EXPECT_EQ(FormatDeadBand(0), "0.00");
  // Rounds to two decimals: 12.345f gives "12.35"; the sign is kept.
  EXPECT_EQ(FormatDeadBand(12.345f), "12.35");
  EXPECT_EQ(FormatDeadBand(-1.5f), "-1.50");
}

TEST_F(InspecModelTest, ProtocolOfTheShownRows) {
  ConnectScripted();
  Inspector().AddItems(Inspector().SelectedGroup(), {"A.Level", "A.Temp"});
  SendData("Default", {"A.Level"}, {Variant::Array(com::VT_I4, {Variant::I4(1), Variant::I4(2)})});
  clock.Set(std::chrono::system_clock::time_point{std::chrono::seconds{1796738587}});  // 08.12.2026 14:03:07 UTC
  // The file name comes from the clock as day_month_year hour-minute-second; its content is one
  // CRLF line per row.
  const std::string name = Inspector().WriteProtocol();
  EXPECT_EQ(name, "OPC_08_12_2026 14-03-07.csv");
  // The array's elements become separate fields, "1;2"; a row without data writes its dashes.
  EXPECT_EQ(dir.Read(name), "A.Level;1;2;;good;00:00:00\r\nA.Temp;-;-;-\r\n");

  Inspector().RemoveAllItems();
  // The clock moves by a second so the second protocol gets a fresh name; with no rows the file is
  // empty.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(dir.Read(Inspector().WriteProtocol()), "");
}

TEST_F(InspecModelTest, RebuildShowsTheConnectionsGroupsWithTheFirstSelected) {
  // The group is added straight on the connection, bypassing the inspector, so only RebuildTree
  // can show it.
  Server().OPCGroups().Add("X").OPCItems().Add("A.Level");
  Inspector().RebuildTree();
  EXPECT_EQ(Inspector().GroupNodes(), (Names{"Default", "X"}));
  EXPECT_EQ(Inspector().SelectedNode(), 0);
  Inspector().SelectNode(1);
  EXPECT_EQ(RowIds(), Names{"A.Level"});
  // An unknown group name is ignored: no exception, and the rows stay as they were.
  Inspector().AddItemsToGroup("no such group", {"A.Temp"});
  EXPECT_EQ(RowIds(), Names{"A.Level"});
}

}  // namespace
}  // namespace explorer::testing
