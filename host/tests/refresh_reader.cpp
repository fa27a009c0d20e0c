// A client of the host's raw protocol that keeps a large write on its way to itself: one group
// of many items at the fastest rate, advised, and a refresh (from the cache) asked for each time
// one came, two at a time. Prints "reading" once the first data change came; the test then
// stops it (SIGSTOP) while it reads, as a frozen client or a vanished computer would hold it.
// Usage: refresh_reader <target> <items>
#include <cstdio>
#include <cstdlib>

#include "host/tests/raw_client.h"
#include "platform/com/hresult.h"
#include "platform/com/opc_da.h"
#include "platform/com/opc_types.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  namespace pb = qar::com;
  namespace com = platform::com;
  using Stub = host::testing::RawClient::Stub;
  host::testing::RawClient raw(argv[1]);
  const uint32_t group = raw.AddGroup(10);
  if (raw.session.empty() || !group) return 3;
  const pb::ItemsRequest add =
      host::testing::RawClient::ActiveItems(group, std::atoi(argv[2]), "ZFM1.Turm.Temp", false);
  pb::ItemResultsReply added;
  if (!raw.Call(&Stub::AddItems, add, &added).ok() || added.hr() != com::S_OK) return 4;
  if (!raw.AdviseData(group)) return 5;
  uint32_t transaction = 0;
  auto refresh = [&] {
    pb::RefreshRequest req;
    req.set_group(group);
    req.set_source(com::OPC_DS_CACHE);
    req.set_transaction_id(++transaction);
    pb::AsyncReply rep;
    raw.Call(&Stub::Refresh2, req, &rep);
  };
  refresh();
  refresh();
  bool told = false;
  for (pb::Event e; raw.reader->Read(&e);) {
    if (!e.has_data_change()) continue;
    if (!told) {
      std::printf("reading\n");
      std::fflush(stdout);
      told = true;
    }
    if (e.data_change().transaction_id() != 0) refresh();
  }
  return 0;
}
