// The logic of the explorer's dialogs: item browsing, server selection and group properties.
#include <gtest/gtest.h>

#include <clocale>

#include "explorer/browse_dlg_model.h"
#include "explorer/group_dlg_model.h"
#include "explorer/server_dlg_model.h"
#include "explorer/tests/explorer_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/registry.h"

namespace explorer::testing {
namespace {

using Names = std::vector<std::string>;
namespace com = platform::com;

// The address space for the browse tests: the root holds the branch Zentrale, which holds branches
// Station1 and Station2 and leaves Status and Mode; only Station1 has leaves, AE1 and BA1.
class BrowseDlgTest : public ExplorerTest {
 protected:
  void SetUp() override {
    ExplorerTest::SetUp();
    fake->branches[""] = {"Zentrale"};
    fake->branches["Zentrale"] = {"Station1", "Station2"};
    fake->leaves["Zentrale"] = {"Status", "Mode"};
    fake->leaves["Zentrale.Station1"] = {"AE1", "BA1"};
    ConnectScripted();
  }
  // Renders the path, a colon, then each entry with a slash after branches, as in "Zentrale:
  // Station1/ Station2/ Status Mode".
  static std::string Shown(const TBrowseDlgModel& m) {
    std::string out = m.PathText() + ":";
    for (const auto& e : m.Entries()) out += " " + e.Text + (e.Branch ? "/" : "");
    return out;
  }
};

// The list has 32 names so that a combo index is the VARTYPE itself: 5 is R8, 12 VARIANT, and
// numbers without a type read undef.
TEST_F(BrowseDlgTest, DataTypeListIndexIsTheVartype) {
  const Names& names = BrowseDataTypeNames();
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names[0], "EMPTY");
  EXPECT_EQ(names[5], "R8");
  EXPECT_EQ(names[12], "VARIANT");
  EXPECT_EQ(names[15], "undef");
  EXPECT_EQ(names[31], "LPWSTR");
}

TEST_F(BrowseDlgTest, StartsWhereTheBrowserStandsUnlessAskedForTheRoot) {
  Server().Browser().MoveDown("Zentrale");
  TBrowseDlgModel here(Server().Browser(), false);
  here.DataType = 7;
  here.Show();
  // Show resets the data type filter, here from 7 to 0, and without the root flag lists the
  // browser's current branch.
  EXPECT_EQ(here.DataType, 0);
  EXPECT_EQ(Shown(here), "Zentrale: Station1/ Station2/ Status Mode");

  TBrowseDlgModel root(Server().Browser(), true);
  root.Show();
  EXPECT_EQ(Shown(root), "root: Zentrale/");
}

TEST_F(BrowseDlgTest, FiltersGoToTheBrowser) {
  TBrowseDlgModel m(Server().Browser(), true);
  m.Show();
  m.Filter = "AE";
  m.DataType = 5;
  m.Writable = true;
  m.Readable = false;
  m.Refresh();
  // The browser receives the filter text, the data type and an access mask as strings: writable
  // alone gives 2, with readable added 3.
  EXPECT_EQ(fake->last_browse, (Names{"2", "AE", "5", "2"}));
  m.Readable = true;
  m.Refresh();
  EXPECT_EQ(fake->last_browse[3], "3");
}

TEST_F(BrowseDlgTest, MovingShowsOnlyTheLastBranchAsPath) {
  TBrowseDlgModel m(Server().Browser(), true);
  m.Show();
  fake->calls.clear();
  // From the root, two EnterBranch(0) calls reach Zentrale and then Station1; entry 0 of Station1
  // is the leaf AE1, so the third does nothing. Only two of the three Back calls move the browser
  // up.
  m.EnterBranch(0);
  m.EnterBranch(0);
  EXPECT_EQ(Shown(m), "Station1: AE1 BA1");
  m.EnterBranch(0);  // a leaf: nothing
  EXPECT_EQ(Server().Browser().Path(), (Names{"Zentrale", "Station1"}));
  m.Back();
  EXPECT_EQ(Shown(m), "Zentrale: Station1/ Station2/ Status Mode");
  m.Back();
  m.Back();  // at the root: nothing
  EXPECT_EQ(Shown(m), "root: Zentrale/");
  EXPECT_EQ(fake->CountCalls("ChangeBrowsePosition 1 "), 2u);  // up, twice
}

TEST_F(BrowseDlgTest, OpenEntersBranchesAndCollectsLeaves) {
  struct Row {
    const char* name;
    bool filter_focused;
    std::vector<int> selected;
    bool ok;
    Names ids;
    const char* shown_after;
  } rows[] = {
      {"only branches: the first is entered", false, {1, 0}, false, {}, "Station1: AE1 BA1"},
      {"a branch first among leaves is entered", false, {0, 2}, false, {}, "Station1: AE1 BA1"},
      {"leaves in list order", false, {3, 2}, true, {"Zentrale.Status", "Zentrale.Mode"}, "Zentrale: Station1/ Station2/ Status Mode"},
      {"nothing selected", false, {}, false, {}, "Zentrale: Station1/ Station2/ Status Mode"},
      {"filter focused: only a refresh", true, {2}, false, {}, "Zentrale: Station1/ Station2/ Status Mode"},
  };
  // Entries at Zentrale are 0 Station1, 1 Station2, 2 Status, 3 Mode. Selections are taken in list
  // order, so {1, 0} enters Station1, and {3, 2} yields Status before Mode.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts again at Zentrale, since earlier rows leave the browser in Station1.
    Server().Browser().MoveToRoot();
    Server().Browser().MoveDown("Zentrale");
    TBrowseDlgModel m(Server().Browser(), false);
    m.Show();
    // The stale entry shows that Open replaces ids even when it returns false.
    Names ids{"stale"};
    EXPECT_EQ(m.Open(r.filter_focused, r.selected, ids), r.ok);
    EXPECT_EQ(ids, r.ids);
    EXPECT_EQ(Shown(m), r.shown_after);
  }
}

class ServerSelectTest : public ExplorerTest {
 protected:
  // Writes a server registration, with its categories, to the registry; the test fails if that
  // does not succeed.
  void Register(const char* clsid, const char* prog_id, const char* name, std::vector<com::CATID> categories) {
    com::ServerRegistration r;
    r.clsid = *com::GuidFromString(clsid);
    r.prog_id = prog_id;
    r.readable_name = name;
    r.categories = std::move(categories);
    platform::Registry reg;
    ASSERT_TRUE(com::RegisterServer(r, reg));
  }
  static std::string Tree(TServerSelectModel& m) {
    std::string out;
    for (const auto& c : m.Categories()) {
      out += c.Text + ":";
      for (int s : c.Servers) out += " " + m.Server(s).UserType;
      out += "; ";
    }
    return out;
  }
};

TEST_F(ServerSelectTest, ServersUnderEachOfTheirCategories) {
  Register("{11111111-0000-0000-0000-000000000001}", "Vendor.Both.1", "Both kinds",
           {com::CATID_OPCDAServer20, com::CATID_OPCDAServer10});
  Register("{11111111-0000-0000-0000-000000000002}", "Vendor.Alarms.1", "Alarms", {com::CATID_OPCAEServer10});
  Register("{11111111-0000-0000-0000-000000000003}", "Vendor.New.1", "New one", {com::CATID_OPCDAServer20});
  TServerSelectModel m(messages);
  int cleared = 0;
  m.OnCleared = [&] { ++cleared; };
  m.Search("");
  EXPECT_EQ(cleared, 1);
  // Categories come in a fixed order, DA 1.0, DA 2.0, AE 1.0, not in registration order, and a
  // server is listed under every category it names.
  EXPECT_EQ(Tree(m), "DA Servers 1.0: Both kinds; DA Servers 2.0: Both kinds New one; AE Servers 1.0: Alarms; ");
  EXPECT_TRUE(messages.boxes.empty());
  // Whatever wait cursor the search showed has ended.
  EXPECT_EQ(messages.waitDepth, 0);

  EXPECT_FALSE(m.OkResult());
  // Categories()[1] is DA Servers 2.0, whose second server is New one.
  m.Select(m.Categories()[1].Servers[1]);
  EXPECT_EQ(m.ProgID(), "Vendor.New.1");
  EXPECT_EQ(m.ClassID(), "{11111111-0000-0000-0000-000000000003}");
  EXPECT_TRUE(m.OkResult());
  m.Select(-1);  // a category node
  EXPECT_EQ(m.ProgID(), "");
  EXPECT_EQ(m.ClassID(), "");
  EXPECT_FALSE(m.OkResult());
}

TEST_F(ServerSelectTest, NothingFoundIsSaidAndAFailedSearchRestoresTheCursor) {
  TServerSelectModel m(messages);
  m.Search("");
  EXPECT_TRUE(m.Categories().empty());
  EXPECT_EQ(messages.Texts(), Names{"no OPC Server found on selected Computer"});
  // The box comes only after the wait cursor has ended.
  EXPECT_EQ(messages.maxWaitDepthAtBox, 0);

  messages.boxes.clear();
  // A failed remote search throws, shows no box and still restores the wait depth.
  EXPECT_THROW(m.Search("plant-pc"), kopl::EOleSysError);
  EXPECT_EQ(messages.waitDepth, 0);
  EXPECT_TRUE(messages.boxes.empty());
}

// The explorer's one number format in every box: "." whatever the locale says.
class GroupDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    locale_ = std::setlocale(LC_NUMERIC, nullptr);
    // A locale whose decimal separator is a comma, so the tests prove the dialog ignores it; the
    // previous locale is saved first for TearDown.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  }
  void TearDown() override { std::setlocale(LC_NUMERIC, locale_.c_str()); }

 private:
  std::string locale_;
};

TEST_F(GroupDialog, FieldsOfAState) {
  kopl::tGroupStateRec s;
  s.Name = "Fast";
  s.UpdateRate = 250;
  s.DeadBand = 0.5f;
  s.Active = true;
  TEditGroupTexts t = GroupDialogTexts(s);
  EXPECT_EQ(t.Name, "Fast");
  EXPECT_EQ(t.UpdateRate, "250");
  // Two decimals and a point despite the German locale.
  EXPECT_EQ(t.DeadBand, "0.50");
  EXPECT_TRUE(t.Active);
}

TEST_F(GroupDialog, OkChecksTheNameAndConvertsTheNumbers) {
  struct Row {
    const char* name;
    TEditGroupTexts texts;
    const char* outcome;  // "ok", "blank" or "convert"
    int32_t rate;
    float dead_band;
  } rows[] = {
      {"plain", {"Fast", "250", "0.5", true}, "ok", 250, 0.5f},
      {"blanks around the numbers", {"Fast", " 250 ", " 0.5 ", false}, "ok", 250, 0.5f},
      {"comma, though the locale's", {"Fast", "250", "0,5", false}, "convert", 1000, 0},
      {"negative dead band is a number", {"G", "-1", "-2", false}, "ok", -1, -2.0f},
      {"blank name refused before the numbers", {"   ", "x", "y", true}, "blank", 1000, 0},
      {"empty name", {"", "1000", "0", true}, "blank", 1000, 0},
      {"rate that is no number", {"G", "fast", "0", true}, "convert", 1000, 0},
      {"rate with a fraction", {"G", "2.5", "0", true}, "convert", 1000, 0},
      {"rate out of range", {"G", "99999999999", "0", true}, "convert", 1000, 0},
      {"empty dead band", {"G", "100", "", true}, "convert", 1000, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    kopl::tGroupStateRec s;
    // The refused rows expect these starting values even where the rate text was valid, as with
    // the comma row, so State changes only when every field converts; LocaleId and TimeBias are
    // never touched.
    s.UpdateRate = 1000;
    s.LocaleId = 1031;
    s.TimeBias = -60;
    std::string outcome;
    try {
      outcome = AcceptGroupDialog(r.texts, s) == TEditGroupResult::Ok ? "ok" : "blank";
    } catch (const EConvertError&) {
      outcome = "convert";
    }
    EXPECT_EQ(outcome, r.outcome);
    EXPECT_EQ(s.UpdateRate, r.rate);
    EXPECT_EQ(s.DeadBand, r.dead_band);
    EXPECT_EQ(s.LocaleId, 1031);
    EXPECT_EQ(s.TimeBias, -60);
    if (outcome == "ok") {
      EXPECT_EQ(s.Name, r.texts.Name);
      EXPECT_EQ(s.Active, r.texts.Active);
    }
  }
}

}  // namespace
}  // namespace explorer::testing
