// The remote-access file: what turns remote access on, where another computer is, and that a
// certificate which cannot be used stops a server from starting instead of letting it listen
// without protection.
#include <gtest/gtest.h>

#include "platform/com/class_registry.h"
#include "platform/com/rpc/remote_config.h"
#include "platform/com/rpc/server_endpoint.h"
#include "platform/com/testing/fake_opc_server.h"
#include "platform/com/testing/test_pki.h"
#include "platform/testing/temp_dir.h"

namespace platform::com::testing {
namespace {

using rpc::HostPort;
using rpc::RemoteConfig;

const char kPemCertificate[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
const char kPemKey[] = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";

class RemoteConfigTest : public ::testing::Test {
 protected:
  RemoteConfig Load(const std::string& text, std::string* error = nullptr) {
    dir_.Write("remote.ini", text);
    RemoteConfig c;
    std::string e;
    EXPECT_EQ(rpc::LoadRemoteConfig(dir_ / "remote.ini", &c, &e), error == nullptr) << e;
    if (error) *error = e;
    return c;
  }
  platform::testing::TempDir dir_;
};

TEST_F(RemoteConfigTest, OffWithoutTheFileOrWithoutAnAddress) {
  RemoteConfig c;
  std::string error;
  ASSERT_TRUE(rpc::LoadRemoteConfig(dir_ / "missing.ini", &c, &error));
  EXPECT_FALSE(c.exists);
  EXPECT_FALSE(c.Listens());
  c = Load("[Remote]\r\nCertificate=me.crt\r\n");
  EXPECT_TRUE(c.exists);
  EXPECT_FALSE(c.Listens());
}

TEST_F(RemoteConfigTest, ValuesAndPathsBesideTheFile) {
  RemoteConfig c = Load(
      "[remote]\r\naddress = 192.168.10.5\r\nServicePort=5001\r\nServerPort=0\r\nCertificate=certs/me.crt\r\n"
      "Key=/etc/qar/me.key\r\nAuthority=ca.crt\r\n");
  EXPECT_EQ(c.address, "192.168.10.5");
  EXPECT_EQ(c.service_port, 5001);
  EXPECT_EQ(c.server_port, 0);
  EXPECT_EQ(c.tls.certificate, dir_ / "certs/me.crt");
  EXPECT_EQ(c.tls.key, "/etc/qar/me.key");
  EXPECT_EQ(c.tls.authority, dir_ / "ca.crt");
  EXPECT_EQ(Load("[Remote]\r\n").service_port, rpc::kDefaultServicePort);
}

TEST_F(RemoteConfigTest, ValuesThatCannotBeUsedAreRefusedByName) {
  struct Row {
    const char* label;
    const char* line;
    const char* text;  // part of the error
  } rows[] = {
      {"service port 0", "ServicePort=0", "ServicePort in [Remote]"},
      {"port past 16 bits", "ServicePort=70000", "ServicePort in [Remote]"},
      {"port with letters", "ServerPort=40a", "ServerPort in [Remote]"},
      {"negative port", "ServerPort=-1", "ServerPort in [Remote]"},
      {"address with a mask", "Address=10.0.0.1/24", "Address in [Remote]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string error;
    Load(std::string("[Remote]\r\n") + row.line + "\r\n", &error);
    EXPECT_NE(error.find(row.text), std::string::npos) << error;
    EXPECT_NE(error.find(dir_ / "remote.ini"), std::string::npos) << error;
  }
}

TEST_F(RemoteConfigTest, WhereAComputerIs) {
  RemoteConfig c = Load(
      "[Remote]\r\nServicePort=5001\r\n[Computers]\r\nplant2=192.168.10.6\r\nplant3=10.0.0.3:5000\r\n"
      "plant6=[fe80::1]:5002\r\nplant7=fe80::2\r\nbroken=10.0.0.9:port\r\nempty-port=10.0.0.9:\r\n");
  struct Row {
    const char* label;
    const char* computer;
    const char* target;  // "" when refused
  } rows[] = {
      {"listed without port", "plant2", "192.168.10.6:5001"},
      {"name in another case", "PLANT2", "192.168.10.6:5001"},
      {"blanks around the name", " plant2 ", "192.168.10.6:5001"},
      {"listed with port", "plant3", "10.0.0.3:5000"},
      {"IPv6 with port", "plant6", "[fe80::1]:5002"},
      {"IPv6 without port", "plant7", "[fe80::2]:5001"},
      {"not listed: DNS", "plant9.example", "plant9.example:5001"},
      {"entry with a bad port", "broken", ""},
      {"entry with an empty port", "empty-port", ""},
      {"name with a blank", "plant 2", ""},
      {"name with a slash", "unix:/tmp/x", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HostPort hp;
    std::string error;
    bool ok = rpc::ServiceAddress(c, row.computer, &hp, &error);
    EXPECT_EQ(ok, *row.target != 0) << error;
    if (ok) {
      EXPECT_EQ(hp.Target(), row.target);
    }
  }
}

TEST_F(RemoteConfigTest, CertificatesMustBeThereAndOfTheirKind) {
  dir_.Write("me.crt", kPemCertificate);
  dir_.Write("me.key", kPemKey);
  dir_.Write("ca.crt", kPemCertificate);
  dir_.Write("locked.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIE\n-----END ENCRYPTED PRIVATE KEY-----\n");
  struct Row {
    const char* label;
    std::string lines;
    std::string text;  // part of the error; "" when the files are fine
  } rows[] = {
      {"all there", "Certificate=me.crt\r\nKey=me.key\r\nAuthority=ca.crt", ""},
      {"no key named", "Certificate=me.crt\r\nAuthority=ca.crt", "no Key in [Remote] of " + dir_ / "remote.ini"},
      {"certificate missing", "Certificate=gone.crt\r\nKey=me.key\r\nAuthority=ca.crt", "cannot read " + dir_ / "gone.crt"},
      {"key where the certificate belongs", "Certificate=me.key\r\nKey=me.key\r\nAuthority=ca.crt",
       dir_ / "me.key" + " (Certificate in [Remote]"},
      {"certificate where the key belongs", "Certificate=me.crt\r\nKey=me.crt\r\nAuthority=ca.crt",
       "holds no private key"},
      {"key with a pass phrase", "Certificate=me.crt\r\nKey=locked.key\r\nAuthority=ca.crt", "encrypted key"},
      {"authority missing", "Certificate=me.crt\r\nKey=me.key\r\nAuthority=nowhere/ca.crt", "Authority in [Remote]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RemoteConfig c = Load("[Remote]\r\nAddress=127.0.0.1\r\n" + row.lines + "\r\n");
    rpc::TlsMaterial m;
    std::string error;
    EXPECT_EQ(rpc::LoadTlsMaterial(c, &m, &error), row.text.empty()) << error;
    if (row.text.empty()) {
      EXPECT_EQ(m.certificate, kPemCertificate);
      EXPECT_EQ(m.key, kPemKey);
      continue;
    }
    EXPECT_NE(error.find(row.text), std::string::npos) << error;
    // A server with this file does not start at all.
    rpc::ServeOptions options;
    options.socket_dir = dir_ / "sockets";
    options.registry_file = dir_ / "registry";
    options.remote_config_file = dir_ / "remote.ini";
    std::unique_ptr<rpc::ServerEndpoint> endpoint;
    auto device = std::make_shared<FakeDevice>();
    error.clear();
    EXPECT_EQ(rpc::ServerEndpoint::Start(kFakeClsid, [device] { return device->NewServer(); }, options, &endpoint,
                                         &error),
              E_ACCESSDENIED);
    EXPECT_NE(error.find(row.text), std::string::npos) << error;
    EXPECT_FALSE(endpoint);
    EXPECT_FALSE(FindRunningServer(kFakeClsid, Registry(options.registry_file)));
  }
}

TEST_F(RemoteConfigTest, ServersListenOnTcpOnlyWhenAnAddressIsGiven) {
  dir_.Write("me.crt", kPemCertificate);
  dir_.Write("me.key", kPemKey);
  dir_.Write("ca.crt", kPemCertificate);
  rpc::ServeOptions options;
  std::string error;
  ASSERT_TRUE(rpc::ConfigureRemoteAccess(&options, &error, dir_ / "missing.ini")) << error;
  EXPECT_FALSE(options.remote);
  Load("[Remote]\r\nCertificate=me.crt\r\nKey=me.key\r\nAuthority=ca.crt\r\n");
  ASSERT_TRUE(rpc::ConfigureRemoteAccess(&options, &error, dir_ / "remote.ini")) << error;
  EXPECT_FALSE(options.remote);
  Load("[Remote]\r\nAddress=127.0.0.1\r\nServerPort=40123\r\nCertificate=me.crt\r\nKey=me.key\r\nAuthority=ca.crt\r\n");
  ASSERT_TRUE(rpc::ConfigureRemoteAccess(&options, &error, dir_ / "remote.ini")) << error;
  ASSERT_TRUE(options.remote);
  EXPECT_EQ(options.remote->address, "127.0.0.1");
  EXPECT_EQ(options.remote->port, 40123);
  EXPECT_EQ(options.remote->tls.authority, kPemCertificate);
}

TEST_F(RemoteConfigTest, AKeyThatDoesNotFitItsCertificateStopsTheServer) {
  TestPki pki(dir_.Path());
  ASSERT_TRUE(pki.Ok());
  ASSERT_TRUE(pki.Issue("plant-a"));
  ASSERT_TRUE(pki.Issue("plant-b"));
  dir_.Write("remote.ini", "[Remote]\r\nAddress=127.0.0.1\r\nCertificate=plant-a.crt\r\nKey=plant-b.key\r\nAuthority=ca.crt\r\n");
  rpc::ServeOptions options;
  options.socket_dir = dir_ / "sockets";
  options.registry_file = dir_ / "registry";
  options.remote_config_file = dir_ / "remote.ini";
  std::string error;
  std::unique_ptr<rpc::ServerEndpoint> endpoint;
  auto device = std::make_shared<FakeDevice>();
  EXPECT_TRUE(FAILED(rpc::ServerEndpoint::Start(kFakeClsid, [device] { return device->NewServer(); }, options,
                                                &endpoint, &error)));
  EXPECT_NE(error.find("do certificate and key belong together"), std::string::npos) << error;
  EXPECT_FALSE(FindRunningServer(kFakeClsid, Registry(options.registry_file)));
  EXPECT_FALSE(dir_.Exists("sockets/" + GuidToString(kFakeClsid).substr(1, 36) + ".sock"));
}

}  // namespace
}  // namespace platform::com::testing
