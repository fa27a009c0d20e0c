/*
 * SetUp starts the exports unit on a fresh context for the test's folder, clears the host's first
 * argument and routes message boxes to RecordBox. TearDown undoes this in reverse: SOXpSStop
 * first, while the unit still holds the context, then the factory and hooks, then the unit, and
 * the error log last. LogTexts reads the log file back line by line.
 */
#include "server/opc/tests/exports_fixture.h"

#include <memory>

#include "server/driver/driver_context.h"
#include "server/opc/exports.h"
#include "support/error_log.h"

namespace opc::testing {

namespace {

// The caption is ignored and only the text is kept; 1 is what the host's box call receives.
int32_t RecordBox(const char*, const char* text) {
  ExportsTest::boxes.push_back(text);
  return 1;
}

}  // namespace

std::vector<std::string> ExportsTest::boxes;

Exports ExportsTest::LinkedExports() {
  // The test host calls the exports through these pointers directly, in-process.
  return {&SOXpSInitialize, &SOXpSBuildDANameSpace, &SOXpSStart, &SOXpSHandleDARequests, &SOXpSStop};
}

void ExportsTest::SetUp() {
  StartExportsUnit(std::make_unique<driver::TDriverContext>(dir.Path()));
  QarSetHostFirstArgument("");
  QarSetMessageBoxHandler(&RecordBox);
  boxes.clear();
}

void ExportsTest::TearDown() {
  // This also runs after a test that has already stopped; a second stop logs and frees nothing.
  SOXpSStop();
  SetDriverThreadFactory(nullptr);
  QarSetMessageBoxHandler(nullptr);
  QarSetDebugWindowHook(nullptr, nullptr);
  StopExportsUnit();
  if (log_started_) support::StopErrorLog();
}

void ExportsTest::WriteIni(const std::string& stations, const std::string& more, int modus) {
  // With modus 2 the section reads "MODUS=2". The port line points at the pty slave, on which
  // nothing answers.
  dir.Write("Ostrel.INI", "[Zentralfunkmodem]\r\nTyp=ZFM1,ZT\r\nMODUS=" + std::to_string(modus) + "\r\nRS232=" +
                              pty.SlavePath() + ",9600,None,8,1\r\n\r\n[Unterstationen]\r\n" + stations + "\r\n" +
                              more);
}

void ExportsTest::StartLog(const std::vector<std::pair<std::string, std::string>>& markers) {
  for (const auto& [name, contents] : markers) dir.Write(name, contents);
  support::StartErrorLog(support::LogBuild::Server, dir.Path());
  log_started_ = true;
}

std::vector<std::string> ExportsTest::LogTexts() const {
  std::vector<std::string> texts;
  const std::string all = dir.Read("Problem2.TXT");
  // The file is split on CRLF, so a last line without CRLF is dropped. Only lines ending in '<'
  // count, and the text between the first '>' and that '<' is kept: "stamp>SOXpSStart: Modus=1<"
  // gives "SOXpSStart: Modus=1".
  for (size_t p = 0, e; (e = all.find("\r\n", p)) != std::string::npos; p = e + 2) {
    std::string line = all.substr(p, e - p);
    auto open = line.find('>');
    if (open != std::string::npos && line.back() == '<') texts.push_back(line.substr(open + 1, line.size() - open - 2));
  }
  return texts;
}

std::vector<std::string> ExportsTest::LogFrom(const std::string& prefix) const {
  auto texts = LogTexts();
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i].rfind(prefix, 0) == 0) return {texts.begin() + std::ptrdiff_t(i), texts.end()};
  return {};
}

void ExportsTest::Load() {
  host.Initialize();
  host.BuildNameSpace();
}

}  // namespace opc::testing
