// The remote-access file: what turns remote access on, where another computer is, and that a
// certificate which cannot be used stops a server from starting instead of letting it listen
// without protection; what a failed first call to another computer is taken for.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "platform/com/class_registry.h"
#include "platform/com/rpc/channel.h"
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
      {"address with a scheme", "Address=unix:qar", "Address in [Remote]"},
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
      "plant6=[fe80::1]:5002\r\nplant7=fe80::2\r\nbroken=10.0.0.9:port\r\nempty-port=10.0.0.9:\r\n"
      "plant8=unix-abstract:5003\r\n");
  struct Row {
    const char* label;
    const char* computer;
    const char* text;    // "" when refused
    const char* target;  // what the transport is given
  } rows[] = {
      {"listed without port", "plant2", "192.168.10.6:5001", "ipv4:192.168.10.6:5001"},
      {"name in another case", "PLANT2", "192.168.10.6:5001", "ipv4:192.168.10.6:5001"},
      {"blanks around the name", " plant2 ", "192.168.10.6:5001", "ipv4:192.168.10.6:5001"},
      {"listed with port", "plant3", "10.0.0.3:5000", "ipv4:10.0.0.3:5000"},
      {"IPv6 with port", "plant6", "[fe80::1]:5002", "ipv6:[fe80::1]:5002"},
      {"IPv6 without port", "plant7", "[fe80::2]:5001", "ipv6:[fe80::2]:5001"},
      {"not listed: DNS", "plant9.example", "plant9.example:5001", "dns:///plant9.example:5001"},
      {"a computer named like a socket scheme", "unix", "unix:5001", "dns:///unix:5001"},
      {"listed under a name like a socket scheme", "plant8", "unix-abstract:5003", "dns:///unix-abstract:5003"},
      {"entry with a bad port", "broken", "", ""},
      {"entry with an empty port", "empty-port", "", ""},
      {"name with a blank", "plant 2", "", ""},
      {"name with a slash", "unix:/tmp/x", "", ""},
      {"name with a scheme", "unix:qar", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HostPort hp;
    std::string error;
    bool ok = rpc::ServiceAddress(c, row.computer, &hp, &error);
    EXPECT_EQ(ok, *row.text != 0) << error;
    if (ok) {
      EXPECT_EQ(hp.Text(), row.text);
      EXPECT_EQ(hp.Target(), row.target);
    }
  }
}

// The listening side of the transport takes "unix:..." for a socket file whatever comes after
// it, so it gets only addresses in numbers.
TEST_F(RemoteConfigTest, ListeningIsOnAnAddressInNumbers) {
  struct Row {
    const char* label;
    const char* address;
    const char* target;  // nullptr: any address in numbers, or no address for the name here
  } rows[] = {
      {"IPv4", "127.0.0.1", "127.0.0.1:4855"},
      {"IPv4 written short", "127.1", "127.0.0.1:4855"},
      {"IPv6", "::1", "[::1]:4855"},
      {"name", "localhost", nullptr},
      {"name like a socket scheme", "unix", nullptr},
      {"name like another socket scheme", "unix-abstract", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string target, error;
    bool ok = rpc::ListenTarget({row.address, 4855}, &target, &error);
    if (row.target) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(target, row.target);
      continue;
    }
    if (!ok) {
      EXPECT_NE(error.find(std::string(row.address) + " gives no address"), std::string::npos) << error;
      continue;
    }
    ASSERT_GT(target.size(), 5u);
    ASSERT_EQ(target.substr(target.size() - 5), ":4855");
    std::string host = target.substr(0, target.size() - 5);
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    unsigned char bytes[16];
    EXPECT_TRUE(inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1)
        << target;
  }

  // A server with such an address never listens on a socket instead of TCP.
  TestPki pki(dir_.Path());
  ASSERT_TRUE(pki.Ok());
  ASSERT_TRUE(pki.Issue("plant-a"));
  dir_.Write("remote.ini", "[Remote]\r\nCertificate=plant-a.crt\r\nKey=plant-a.key\r\nAuthority=ca.crt\r\n");
  RemoteConfig config;
  rpc::TlsMaterial tls;
  std::string error;
  ASSERT_TRUE(rpc::LoadRemoteConfig(dir_ / "remote.ini", &config, &error) && rpc::LoadTlsMaterial(config, &tls, &error))
      << error;
  for (const char* name : {"unix-abstract", "unix"}) {
    SCOPED_TRACE(name);
    rpc::ServeOptions options;
    options.socket_dir = dir_ / "sockets";
    options.registry_file = dir_ / "registry";
    options.remote = rpc::RemoteListen{name, 0, tls};
    std::unique_ptr<rpc::ServerEndpoint> endpoint;
    auto device = std::make_shared<FakeDevice>();
    HRESULT hr = rpc::ServerEndpoint::Start(kFakeClsid, [device] { return device->NewServer(); }, options,
                                            &endpoint, &error);
    if (SUCCEEDED(hr)) {
      EXPECT_GT(endpoint->RemotePort(), 1) << "the name resolves here, so it must be a TCP port";
      continue;
    }
    EXPECT_NE(error.find(std::string(name) + " gives no address"), std::string::npos) << error;
    EXPECT_FALSE(FindRunningServer(kFakeClsid, Registry(options.registry_file)));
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

TEST(RemoteFailureTest, OnlyAHandshakeThatFailedIsARefusedCertificate) {
  const std::string refused = "failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.5:4855: ";
  struct Row {
    const char* label;
    grpc::StatusCode code;
    std::string message;
    HRESULT hr;
    const char* text;  // part of the error
  } rows[] = {
      {"name with tls in it not found", grpc::StatusCode::UNAVAILABLE,
       "DNS resolution failed for tls-gw:4855: C-ares status is not ARES_SUCCESS qtype=A name=tls-gw "
       "is_balancer=0: Domain name not found",
       RPC_S_SERVER_UNAVAILABLE, "cannot reach computer tls-gw"},
      {"name of handshake words not found", grpc::StatusCode::UNAVAILABLE,
       "DNS resolution failed for ssl-handshake-alert-socket:4855: Domain name not found", RPC_S_SERVER_UNAVAILABLE,
       "cannot reach computer"},
      {"nothing listens", grpc::StatusCode::UNAVAILABLE, refused + "Failed to connect to remote host: Connection refused",
       RPC_S_SERVER_UNAVAILABLE, "cannot reach computer"},
      {"other side's certificate not trusted", grpc::StatusCode::UNAVAILABLE,
       refused + "Ssl handshake failed: SSL_ERROR_SSL: error:0A000086:SSL routines::certificate verify failed",
       E_ACCESSDENIED, "do not accept each other's certificates"},
      {"certificate for another computer", grpc::StatusCode::UNAVAILABLE,
       refused + "Peer name plant-c is not in peer certificate", E_ACCESSDENIED,
       "do not accept each other's certificates"},
      {"alert from the other side", grpc::StatusCode::UNAVAILABLE,
       refused + "error:0A000418:SSL routines::tlsv1 alert unknown ca", E_ACCESSDENIED,
       "do not accept each other's certificates"},
      {"closed right after connecting", grpc::StatusCode::UNAVAILABLE, refused + "Socket closed", E_ACCESSDENIED,
       "does not accept this computer's certificate"},
      {"handshake words in another failure", grpc::StatusCode::UNIMPLEMENTED, "Ssl handshake failed", RPC_S_SERVER_UNAVAILABLE,
       "cannot reach computer"},
      {"no answer in time", grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded", RPC_E_TIMEOUT,
       "did not answer in time"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string error;
    EXPECT_EQ(rpc::RemoteFailure(grpc::Status(row.code, row.message), "tls-gw", "tls-gw:4855", &error), row.hr);
    EXPECT_NE(error.find(row.text), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace platform::com::testing
