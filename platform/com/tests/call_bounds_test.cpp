// The calls open on a server's connections: which connection is to be ended when a bound is
// passed, that it is named once, and when freed memory goes back.
#include "platform/com/rpc/call_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::com::rpc {
namespace {

TEST(CallBoundsTest, TheConnectionBeyondABoundIsNamedOnce) {
  struct Step {
    std::string connection;
    int begin = 0, end = 0;  // calls that begin, then calls that end, of the connection
    std::string ended;       // the connection named to be ended meanwhile ("" none)
    bool server_bound = false;
  };
  struct Row {
    const char* label;
    size_t per_connection, total;
    std::vector<Step> steps;
  } rows[] = {
      {"twice its bound on one connection", 4, 100, {{"a", 8, 0, ""}, {"b", 8, 0, ""}, {"a", 1, 0, "a"}}},
      {"named once while its calls are open", 4, 100, {{"a", 9, 0, "a"}, {"a", 3, 0, ""}}},
      {"named again once its calls were done", 4, 100, {{"a", 9, 9, "a"}, {"a", 9, 0, "a"}}},
      {"all together: the one with the most", 100, 10, {{"a", 6, 0, ""}, {"b", 4, 0, ""}, {"b", 1, 0, "a", true}}},
      {"all together within the bound again", 100, 10,
       {{"a", 6, 0, ""}, {"b", 5, 0, "a", true}, {"a", 0, 6, ""}, {"c", 5, 0, ""}}},
      {"all together: the calls of one being ended make no room", 100, 10,
       {{"a", 8, 0, ""}, {"b", 2, 0, ""}, {"c", 1, 0, "a", true}, {"c", 5, 0, ""}, {"d", 5, 0, "c", true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CallBounds bounds(row.per_connection, row.total);
    for (const Step& step : row.steps) {
      std::string ended;
      bool server_bound = false;
      for (int i = 0; i < step.begin; ++i) {
        if (auto excess = bounds.Begin(step.connection)) {
          EXPECT_TRUE(ended.empty()) << "named twice: " << ended << " and " << excess->connection;
          ended = excess->connection;
          server_bound = excess->server_bound;
        }
      }
      for (int i = 0; i < step.end; ++i) bounds.End(step.connection);
      EXPECT_EQ(ended, step.ended) << step.connection;
      EXPECT_EQ(server_bound, step.server_bound) << step.connection;
    }
  }
}

// Memory goes back as the calls open halve, from a connection's worth on, and once a connection
// named to be ended has no call open any more; not at every call's end.
TEST(CallBoundsTest, FreedMemoryGoesBackAsTheCallsOpenHalveAndOnceAConnectionWasEnded) {
  CallBounds bounds(16, 1000);
  std::vector<int> returned_at;  // calls still open when it went back
  for (int i = 0; i < 32; ++i) bounds.Begin("a");
  for (int open = 31; open >= 0; --open)
    if (bounds.End("a")) returned_at.push_back(open);
  EXPECT_EQ(returned_at, (std::vector<int>{16, 8}));
  for (int i = 0; i < 100; ++i) {  // calls one at a time, as a quiet client makes them
    bounds.Begin("b");
    EXPECT_FALSE(bounds.End("b"));
  }
  bool named = false;
  for (int i = 0; i < 40; ++i) named = bounds.Begin("c").has_value() || named;
  ASSERT_TRUE(named);
  returned_at.clear();
  for (int open = 39; open >= 0; --open)
    if (bounds.End("c")) returned_at.push_back(open);
  EXPECT_EQ(returned_at, (std::vector<int>{20, 10, 0}));
}

}  // namespace
}  // namespace platform::com::rpc
