// A client's write on the whole road through the library: the request export takes or refuses
// it, the driver sends it in the station's next telegram, the answer confirms it, and the read
// export then shows what the station's output holds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "platform/clock.h"
#include "platform/com/hresult.h"
#include "server/driver/model/fml.h"
#include "server/driver/protocol/custom_funk.h"
#include "server/opc/item_handle.h"
#include "server/opc/tests/exports_fixture.h"

namespace opc::testing {
namespace {

namespace com = platform::com;
using com::Variant;

// Station Pumpe1: one binary output (one output word) and four analogue outputs.
const std::string kPumpe1 = "TYP=Pumpe1,RM3,1,12,0,0\r\n";
const std::string kPumpe1Channels =
    "[ADR012]\r\n"
    "KANAL=AA,&Soll,l/s,0.1,5,1\r\n"
    "KANAL=AA,SollI,,2,10,0\r\n"
    "KANAL=AA,Roh,,1,0,0\r\n"
    "KANAL=AA,Gross,,40000,0,0\r\n"
    "KANAL=BA,Pumpe,,1,0,0\r\n\r\n";

constexpr int32_t kRange = int32_t(com::OPC_E_RANGE);
constexpr uint16_t kNeverAnswered = 8;
constexpr uint16_t kGood = 0xC0;

class WriteRoadTest : public ExportsTest {
 protected:
  void SetUp() override {
    ExportsTest::SetUp();
    WriteIni(kPumpe1, kPumpe1Channels);
    Load();
  }
  int32_t Handle(const std::string& name) { return host.Handle("ZFM1.Pumpe1." + name); }
  driver::TWert& Record(const std::string& name) {
    const ItemHandle h = ItemHandle::Decode(Handle(name));
    return DriverContext().FML->Items(h.station).GetWert(h.group, h.reg);
  }
  // The station's next exchange while its outputs wait: the status word read, every output
  // written (the binary output word first, then the analogue outputs), and its answer.
  // Returns the words the telegram carried.
  std::vector<uint16_t> Exchange() {
    driver::TCustomFunk funk(DriverContext(), driver::TCustomFunk::PortFactory{}, clock);
    funk.DOfs = 9;
    driver::TAnfrage& a = funk.Anfrage;
    a.AF = driver::kAfStation;
    a.US = 1;
    a.GetKl = 1;
    a.GetStart = -1;
    a.GetAnz = 1;
    a.PutKl = 2;
    a.PutStart = 0;
    a.PutAnz = driver::ClassRangeOf(DriverContext().FML->Items(1), 2).count;
    funk.ErzeugeTel();
    std::vector<uint16_t> words;
    for (size_t p = 11; p + 1 < a.Tel.size(); p += 2)
      words.push_back(uint16_t(uint8_t(a.Tel[p]) << 8 | uint8_t(a.Tel[p + 1])));
    // Type, address bytes, the Get register and count as asked, the status word 0.
    a.Antwort = std::string("\xE0\0", 2) + a.Tel.substr(1, 3) + a.Tel.substr(5, 3) + std::string(2, '\0');
    EXPECT_TRUE(funk.VerarbeiteAntwortTelegramm(a, true));
    return words;
  }

  platform::ManualClock clock;
};

// Where an output's word lies in the telegram's put data.
size_t WordOf(const std::string& name) {
  if (name == "Pumpe" || name == "DOUT0-15") return 0;
  const char* analog[] = {"Soll", "SollI", "Roh", "Gross"};
  for (size_t i = 0; i < 4; ++i)
    if (name == analog[i]) return 1 + i;
  ADD_FAILURE() << name;
  return 0;
}

struct RoadRow {
  const char* label;
  const char* item;
  Variant value;
  bool taken;
  uint16_t raw;      // the word sent: the raw form taken, else the word of the unchanged image
  Variant read_back;  // what the item reads after the station's answer
  uint16_t quality;   // and its quality: good once the station confirmed a word sent to it
};

void PrintTo(const RoadRow& row, std::ostream* os) { *os << row.label; }

class OutputWrites : public WriteRoadTest, public ::testing::WithParamInterface<RoadRow> {};

TEST_P(OutputWrites, AreRefusedOrShowTheWordSent) {
  const RoadRow& row = GetParam();
  const int32_t handle = Handle(row.item);
  ASSERT_GE(handle, 0);
  const Answer written = host.Write(handle, row.value);
  EXPECT_EQ(written.result, row.taken ? 0 : kRange);
  EXPECT_EQ(Record(row.item).bWritePending, row.taken);
  EXPECT_EQ(DriverContext().FML->Items(1).bWantWr[2].load(), row.taken) << "a refused write wakes no request";

  const std::vector<uint16_t> sent = Exchange();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[WordOf(row.item)], row.raw);

  const Answer read = host.Read(handle);
  EXPECT_EQ(read.quality, row.quality);
  ASSERT_EQ(read.value.vt(), row.read_back.vt());
  if (row.read_back.vt() == com::VT_R8)
    EXPECT_DOUBLE_EQ(read.value.Real(), row.read_back.Real());
  else
    EXPECT_EQ(read.value, row.read_back);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Road, OutputWrites,
    ::testing::Values(
        // An unscaled integer output takes 0..65535.
        RoadRow{"PlainInRange", "Roh", Variant::I4(65535), true, 65535, Variant::I4(65535), kGood},
        RoadRow{"PlainZero", "Roh", Variant::I4(0), true, 0, Variant::I4(0), kGood},
        RoadRow{"PlainBeyond16Bits", "Roh", Variant::I4(70000), false, 0, Variant::I4(0), kNeverAnswered},
        RoadRow{"PlainNegative", "Roh", Variant::I4(-5), false, 0, Variant::I4(0), kNeverAnswered},
        RoadRow{"PlainHalfToEven", "Roh", Variant::R8(2.5), true, 2, Variant::I4(2), kGood},
        RoadRow{"PlainNotANumber", "Roh", Variant::R8(kNaN), false, 0, Variant::I4(0), kNeverAnswered},
        // A scaled float output holds raw x 0.1 + 5.
        RoadRow{"ScaledFloatRounded", "Soll", Variant::R8(12.34), true, 73, Variant::R8(73 * 0.1 + 5), kGood},
        RoadRow{"ScaledFloatLargest", "Soll", Variant::R8(6558.5), true, 65535, Variant::R8(65535 * 0.1 + 5), kGood},
        RoadRow{"ScaledFloatBeyond16Bits", "Soll", Variant::R8(6558.6), false, 0, Variant::R8(0), kNeverAnswered},
        RoadRow{"ScaledFloatFarBeyond", "Soll", Variant::R8(1e9), false, 0, Variant::R8(0), kNeverAnswered},
        RoadRow{"ScaledFloatBelowTheOffset", "Soll", Variant::R8(4.9), false, 0, Variant::R8(0), kNeverAnswered},
        RoadRow{"ScaledFloatJustAboveRawMinusOne", "Soll", Variant::R8(4.96), true, 0, Variant::R8(5), kGood},
        RoadRow{"ScaledFloatNotANumber", "Soll", Variant::R8(kNaN), false, 0, Variant::R8(0), kNeverAnswered},
        RoadRow{"ScaledFloatInfinity", "Soll", Variant::R8(kInf), false, 0, Variant::R8(0), kNeverAnswered},
        RoadRow{"ScaledFloatMinusInfinity", "Soll", Variant::R8(-kInf), false, 0, Variant::R8(0), kNeverAnswered},
        // A scaled integer output holds raw x 2 + 10.
        RoadRow{"ScaledIntegerHalfToEven", "SollI", Variant::I4(31), true, 10, Variant::I4(30), kGood},
        RoadRow{"ScaledIntegerOffset", "SollI", Variant::I4(9), true, 0, Variant::I4(10), kGood},
        RoadRow{"ScaledIntegerLargest", "SollI", Variant::I4(131080), true, 65535, Variant::I4(131080), kGood},
        RoadRow{"ScaledIntegerBeyond16Bits", "SollI", Variant::I4(131082), false, 0, Variant::I4(0), kNeverAnswered},
        // A factor too large for an integer item makes a float one.
        RoadRow{"LargeFactorRounded", "Gross", Variant::I4(60000), true, 2, Variant::R8(80000), kGood},
        RoadRow{"LargeFactorToZero", "Gross", Variant::I4(1), true, 0, Variant::R8(0), kGood},
        RoadRow{"LargeFactorLargest", "Gross", Variant::R8(2621400000.0), true, 65535, Variant::R8(2621400000.0), kGood},
        RoadRow{"LargeFactorBeyond16Bits", "Gross", Variant::R8(2621440000.0), false, 0, Variant::R8(0), kNeverAnswered},
        RoadRow{"LargeFactorNegative", "Gross", Variant::R8(-4e9), false, 0, Variant::R8(0), kNeverAnswered},
        // A binary output takes 0 and 1; a boolean is its bit.
        RoadRow{"BinaryOn", "Pumpe", Variant::I4(1), true, 1, Variant::I4(1), kGood},
        RoadRow{"BinaryOff", "Pumpe", Variant::I4(0), true, 0, Variant::I4(0), kGood},
        RoadRow{"BinaryTwo", "Pumpe", Variant::I4(2), false, 0, Variant::I4(0), kNeverAnswered},
        RoadRow{"BinaryMinusOne", "Pumpe", Variant::I4(-1), false, 0, Variant::I4(0), kNeverAnswered},
        RoadRow{"BinaryBooleanTrue", "Pumpe", Variant::Bool(true), true, 1, Variant::I4(1), kGood},
        RoadRow{"BinaryBooleanFalse", "Pumpe", Variant::Bool(false), true, 0, Variant::I4(0), kGood},
        // An output word is spread over its outputs: it takes 16 bits.
        RoadRow{"OutputWord", "DOUT0-15", Variant::I4(0xFFFF), true, 1, Variant::I4(1), kGood},
        RoadRow{"OutputWordBeyond16Bits", "DOUT0-15", Variant::I4(0x10001), false, 0, Variant::I4(0), kGood},
        RoadRow{"OutputWordNegative", "DOUT0-15", Variant::I4(-1), false, 0, Variant::I4(0), kGood}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WriteRoadTest, ARefusedWriteLeavesTheOthersOfItsBatchAlone) {
  const std::vector<Answer> out = host.Write({{Handle("Roh"), Variant::I4(70000)},
                                              {Handle("SollI"), Variant::I4(31)},
                                              {Handle("Pumpe"), Variant::I4(2)},
                                              {Handle("Soll"), Variant::R8(12.34)}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].result, kRange);
  EXPECT_EQ(out[1].result, 0);
  EXPECT_EQ(out[2].result, kRange);
  EXPECT_EQ(out[3].result, 0);
  for (const Answer& a : out) EXPECT_EQ(a.state, 2);
  EXPECT_EQ(Record("Roh").Quality, kNeverAnswered);
  EXPECT_EQ(Record("SollI").Quality, driver::kQualityLastKnown);
  EXPECT_EQ(Record("Soll").Quality, driver::kQualityLastKnown);

  EXPECT_EQ(Exchange(), (std::vector<uint16_t>{0, 73, 10, 0, 0}));
  EXPECT_EQ(host.Read(Handle("SollI")).value, Variant::I4(30));
  EXPECT_EQ(host.Read(Handle("Pumpe")).quality, kNeverAnswered);
}

// A second write after a refused one is taken as usual, and the image shows the first until
// the station confirms the second.
TEST_F(WriteRoadTest, AValueTakenAfterARefusedOneGoesOut) {
  ASSERT_EQ(host.Write(Handle("Roh"), Variant::I4(1234)).result, 0);
  Exchange();
  ASSERT_EQ(host.Write(Handle("Roh"), Variant::I4(-5)).result, kRange);
  EXPECT_EQ(host.Read(Handle("Roh")).value, Variant::I4(1234));
  EXPECT_EQ(host.Read(Handle("Roh")).quality, kGood);
  ASSERT_EQ(host.Write(Handle("Roh"), Variant::I4(4321)).result, 0);
  EXPECT_EQ(Exchange().at(3), 4321);
  EXPECT_EQ(host.Read(Handle("Roh")).value, Variant::I4(4321));
}

}  // namespace
}  // namespace opc::testing
