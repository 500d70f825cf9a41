/*
 * Feeds small environments to ParseWiring and checks the Wiring or the WiringError it fills. Two
 * tables drive the parameterized tests: values that must parse, compared field by field, and
 * values that must fail, where the error has to name the offending variable. The plain tests after
 * them cover the exact address messages, defaults, machine settings, line options and the text
 * DescribePort gives for a parsed port.
 */
#include "outside/wiring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One accepted port value and the fields expected from it. Fields that the transport doesn't use
// are listed too, with the value they must keep: an empty host or device, TCP port 0 and
// descriptor -1.
struct PortCase {
  const char* name;
  const char* value;  // DOOR_COM1, or DOOR_COM2 where comNumber says so
  int comNumber;
  TransportKind kind;
  const char* host;
  int tcpPort;
  int fd;
  const char* device;
  LineCoding coding;
  bool utf8;
  UartModel model;
  int base;
  int irq;
};

// Rows that leave options out pin the defaults: Telnet coding for listen, connect and fd, raw for
// stdio and tty, a 16550A, and 3F8h with IRQ 4 for COM1 or 2F8h with IRQ 3 for COM2. Kinds and
// options match in either case, and a base is hexadecimal with or without 0x or a final h. An IPv6
// host is stored without its brackets.
const PortCase kAccepted[] = {
    {"ListenAnyAddress", "listen::2323", 1, TransportKind::kListen, "", 2323, -1, "",
     LineCoding::kTelnet, false, UartModel::k16550A, 0x3F8, 4},
    {"ListenRaw", "listen:127.0.0.1:23,raw", 1, TransportKind::kListen, "127.0.0.1", 23, -1, "",
     LineCoding::kRaw, false, UartModel::k16550A, 0x3F8, 4},
    {"ConnectV6", "connect:[::1]:65535", 1, TransportKind::kConnect, "::1", 65535, -1, "",
     LineCoding::kTelnet, false, UartModel::k16550A, 0x3F8, 4},
    {"FdWithModelCom2", "fd:5,uart=8250b", 2, TransportKind::kFd, "", 0, 5, "", LineCoding::kTelnet,
     false, UartModel::k8250B, 0x2F8, 3},
    {"StdioIsRaw", "stdio", 1, TransportKind::kStdio, "", 0, -1, "", LineCoding::kRaw, false,
     UartModel::k16550A, 0x3F8, 4},
    {"StdioTelnetUtf8Caps", "STDIO,Telnet,UTF8", 1, TransportKind::kStdio, "", 0, -1, "",
     LineCoding::kTelnet, true, UartModel::k16550A, 0x3F8, 4},
    {"TtyWithResources", "tty:/dev/ttyS1,uart=16450,base=2E8,irq=5", 1, TransportKind::kTty, "", 0,
     -1, "/dev/ttyS1", LineCoding::kRaw, false, UartModel::k16450, 0x2E8, 5},
    {"BaseHexForms", "stdio,base=0x3e8,uart=16550", 1, TransportKind::kStdio, "", 0, -1, "",
     LineCoding::kRaw, false, UartModel::k16550, 0x3E8, 4},
    {"BaseWithH", "stdio,base=2F8h,irq=0", 1, TransportKind::kStdio, "", 0, -1, "",
     LineCoding::kRaw, false, UartModel::k16550A, 0x2F8, 0},
};

class WiringAcceptedTest : public testing::TestWithParam<PortCase> {};

TEST_P(WiringAcceptedTest, Fields) {
  const PortCase& c = GetParam();
  Wiring wiring;
  WiringError error;
  const std::string variable = "DOOR_COM" + std::to_string(c.comNumber);
  ASSERT_TRUE(ParseWiring({{variable, c.value}}, wiring, error)) << error.Line();
  // This has to stop the test on failure, since the next line takes the first element.
  ASSERT_EQ(wiring.ports.size(), 1u);
  const PortWiring& p = wiring.ports[0];
  EXPECT_EQ(p.comNumber, c.comNumber);
  EXPECT_EQ(p.kind, c.kind);
  EXPECT_EQ(p.host, c.host);
  EXPECT_EQ(p.tcpPort, c.tcpPort);
  EXPECT_EQ(p.fd, c.fd);
  EXPECT_EQ(p.device, c.device);
  EXPECT_EQ(p.coding, c.coding);
  EXPECT_EQ(p.utf8, c.utf8);
  EXPECT_EQ(p.model, c.model);
  EXPECT_EQ(p.base, c.base);
  EXPECT_EQ(p.irq, c.irq);
  // The port keeps its value as written, options and letter case included.
  EXPECT_EQ(p.text, c.value);
}

// The name field becomes part of the test's name, so it must be unique within the table and hold
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ports, WiringAcceptedTest, testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// An environment that must be refused. It is a whole environment and not one value, because some
// errors arise between two variables that are each valid alone.
struct RejectCase {
  const char* name;
  Environment environment;
  const char* variable;  // the one the error names
};

// Many rows sit one step past a limit: port 65536, IRQ 16, 86401 seconds where a day has 86400,
// and 655361 bytes where 640K is 655360. Base FFF9 fails because a UART's eight ports would run to
// 10000h. In Overlap, COM1 takes 3F8h to 3FFh and 3FCh falls inside; the error names the later
// port, as it does for the second stdio.
const RejectCase kRejected[] = {
    {"Empty", {{"DOOR_COM1", ""}}, "DOOR_COM1"},
    {"UnknownKind", {{"DOOR_COM1", "modem:1"}}, "DOOR_COM1"},
    {"ListenWithoutHostPort", {{"DOOR_COM1", "listen"}}, "DOOR_COM1"},
    {"ListenPortOnly", {{"DOOR_COM1", "listen:2323"}}, "DOOR_COM1"},
    {"ConnectNeedsHost", {{"DOOR_COM1", "connect::23"}}, "DOOR_COM1"},
    {"PortZero", {{"DOOR_COM1", "listen:h:0"}}, "DOOR_COM1"},
    {"PortTooBig", {{"DOOR_COM1", "listen:h:65536"}}, "DOOR_COM1"},
    {"PortNotNumber", {{"DOOR_COM1", "listen:h:telnet"}}, "DOOR_COM1"},
    {"V6WithoutBrackets", {{"DOOR_COM1", "connect:::1:23"}}, "DOOR_COM1"},
    {"V6Unclosed", {{"DOOR_COM1", "connect:[::1:23"}}, "DOOR_COM1"},
    {"FdEmpty", {{"DOOR_COM1", "fd:"}}, "DOOR_COM1"},
    {"FdNegative", {{"DOOR_COM1", "fd:-1"}}, "DOOR_COM1"},
    {"FdTrailing", {{"DOOR_COM1", "fd:4x"}}, "DOOR_COM1"},
    {"StdioWithArgument", {{"DOOR_COM1", "stdio:x"}}, "DOOR_COM1"},
    {"TtyRelative", {{"DOOR_COM1", "tty:ttyS0"}}, "DOOR_COM1"},
    {"UnknownOption", {{"DOOR_COM1", "stdio,fast"}}, "DOOR_COM1"},
    {"EmptyOption", {{"DOOR_COM1", "stdio,"}}, "DOOR_COM1"},
    {"UnknownUart", {{"DOOR_COM1", "stdio,uart=16551"}}, "DOOR_COM1"},
    {"BaseZero", {{"DOOR_COM1", "stdio,base=0"}}, "DOOR_COM1"},
    {"BaseTooHigh", {{"DOOR_COM1", "stdio,base=FFF9"}}, "DOOR_COM1"},
    {"BaseNotHex", {{"DOOR_COM1", "stdio,base=3G8"}}, "DOOR_COM1"},
    {"IrqTooHigh", {{"DOOR_COM1", "stdio,irq=16"}}, "DOOR_COM1"},
    {"StallEmpty", {{"DOOR_COM1", "stdio,stall="}}, "DOOR_COM1"},
    {"StallNotNumber", {{"DOOR_COM1", "stdio,stall=1m"}}, "DOOR_COM1"},
    {"StallOverADay", {{"DOOR_COM1", "stdio,stall=86401"}}, "DOOR_COM1"},
    {"DelWithValue", {{"DOOR_COM1", "stdio,del=1"}}, "DOOR_COM1"},
    {"TwoStdio", {{"DOOR_COM1", "stdio"}, {"DOOR_COM2", "stdio"}}, "DOOR_COM2"},
    {"Overlap", {{"DOOR_COM1", "stdio"}, {"DOOR_COM2", "fd:3,base=3FC"}}, "DOOR_COM2"},
    {"Com9", {{"DOOR_COM9", "stdio"}}, "DOOR_COM9"},
    {"Com0", {{"DOOR_COM0", "stdio"}}, "DOOR_COM0"},
    {"ComPadded", {{"DOOR_COM01", "stdio"}}, "DOOR_COM01"},
    {"Console", {{"DOOR_CONSOLE", "screen"}}, "DOOR_CONSOLE"},
    {"ConsoleSocketNoPath", {{"DOOR_CONSOLE", "socket:"}}, "DOOR_CONSOLE"},
    {"DriveTwoLetters", {{"DOOR_DRIVE_CD", "/tmp"}}, "DOOR_DRIVE_CD"},
    {"DriveEmpty", {{"DOOR_DRIVE_C", ""}}, "DOOR_DRIVE_C"},
    {"Video", {{"DOOR_VIDEO", "hercules"}}, "DOOR_VIDEO"},
    {"Machine", {{"DOOR_MACHINE", "386"}}, "DOOR_MACHINE"},
    {"LockSecondsZero", {{"DOOR_LOCK_SECONDS", "0"}}, "DOOR_LOCK_SECONDS"},
    {"LockSecondsOverADay", {{"DOOR_LOCK_SECONDS", "86401"}}, "DOOR_LOCK_SECONDS"},
    {"LockSecondsUnit", {{"DOOR_LOCK_SECONDS", "30s"}}, "DOOR_LOCK_SECONDS"},
    {"HeapZero", {{"DOOR_HEAP", "0"}}, "DOOR_HEAP"},
    {"HeapOver640K", {{"DOOR_HEAP", "641K"}}, "DOOR_HEAP"},
    {"HeapBytesOver640K", {{"DOOR_HEAP", "655361"}}, "DOOR_HEAP"},
    {"HeapUnit", {{"DOOR_HEAP", "300M"}}, "DOOR_HEAP"},
    // The first malformed variable in the table's order is the one named.
    {"FirstInOrder", {{"DOOR_HEAP", "x"}, {"DOOR_COM3", "bad"}}, "DOOR_COM3"},
};

class WiringRejectedTest : public testing::TestWithParam<RejectCase> {};

TEST_P(WiringRejectedTest, NamesTheVariable) {
  const RejectCase& c = GetParam();
  Wiring wiring;
  WiringError error;
  ASSERT_FALSE(ParseWiring(c.environment, wiring, error));
  EXPECT_EQ(error.variable, c.variable);
  EXPECT_FALSE(error.message.empty());
  // The whole error must fit on one line that starts with the variable's name, a colon and a
  // space.
  EXPECT_EQ(error.Line().find('\n'), std::string::npos);
  EXPECT_EQ(error.Line().rfind(std::string(c.variable) + ": ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, WiringRejectedTest, testing::ValuesIn(kRejected),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the exact wording for host and port errors. The quoted part is what follows the transport's
// name, or the port alone when that is what's wrong: "listen:2323" is reported as "2323", and
// "listen:h:telnet" as "telnet".
TEST(WiringAddress, SaysWhatIsWrongWithHostPortInTheVariablesWords) {
  struct Case {
    const char* value;
    const char* message;
  } cases[] = {
      {"listen:2323", "expected HOST:PORT, got \"2323\""},
      {"connect:[::1:23", "expected [ADDRESS]:PORT, got \"[::1:23\""},
      {"connect:::1:23", "an IPv6 address goes in brackets: [ADDRESS]:PORT"},
      {"connect::23", "the host is missing in \":23\""},
      {"listen:h:telnet", "the port must be a number from 1 to 65535, got \"telnet\""},
      {"listen:[::]:0", "the port must be a number from 1 to 65535, got \"0\""},
  };
  for (const Case& c : cases) {
    Wiring wiring;
    WiringError error;
    ASSERT_FALSE(ParseWiring({{"DOOR_COM1", c.value}}, wiring, error)) << c.value;
    EXPECT_EQ(error.message, c.message) << c.value;
  }
}

TEST(WiringTest, DefaultsAndMachineSettings) {
  Wiring wiring;
  WiringError error;
  // A variable that isn't part of the wiring is passed over, so this parse shows the defaults.
  ASSERT_TRUE(ParseWiring({{"PATH", "/bin"}}, wiring, error));
  EXPECT_TRUE(wiring.ports.empty());
  EXPECT_FALSE(wiring.console.has_value());
  EXPECT_EQ(wiring.adapter, AdapterKind::kVga);
  EXPECT_EQ(wiring.machineClass, MachineClass::kAt);
  EXPECT_EQ(wiring.heapBytes, 420u * 1024);
  EXPECT_EQ(wiring.lockSeconds, 30u);

  // The same Wiring is filled a second time, now with settings that differ from the defaults just
  // checked. The values also mix upper and lower case, and the drive letter is given in lower
  // case.
  ASSERT_TRUE(ParseWiring({{"DOOR_COM4", "fd:3"},
                           {"DOOR_COM2", "stdio"},
                           {"DOOR_CONSOLE", "Socket:/tmp/s"},
                           {"DOOR_VIDEO", "EGA-mono"},
                           {"DOOR_MACHINE", "ps2"},
                           {"DOOR_HEAP", "640k"},
                           {"DOOR_LOCK_SECONDS", "5"},
                           {"DOOR_DRIVE_c", "/srv"}},
                          wiring, error))
      << error.Line();
  // The indexes below need exactly these two ports.
  ASSERT_EQ(wiring.ports.size(), 2u);
  EXPECT_EQ(wiring.ports[0].comNumber, 2);  // COM order, not the environment's
  EXPECT_EQ(wiring.ports[1].comNumber, 4);
  // COM4's default base, as its value gives no base option.
  EXPECT_EQ(wiring.ports[1].base, 0x2E8);
  EXPECT_EQ(wiring.console, ConsoleKind::kSocket);
  EXPECT_EQ(wiring.consolePath, "/tmp/s");
  EXPECT_EQ(wiring.adapter, AdapterKind::kEgaMono);
  EXPECT_EQ(wiring.machineClass, MachineClass::kPs2);
  // 640K is the largest heap accepted; the table above refuses 641K.
  EXPECT_EQ(wiring.heapBytes, 640u * 1024);
  EXPECT_EQ(wiring.lockSeconds, 5u);
}

// Covers both ends of the stall range, 0 and 86400 seconds, and the values used when a port gives
// neither option.
TEST(WiringTest, LineOptionsForTodaysCallers) {
  Wiring wiring;
  WiringError error;
  ASSERT_TRUE(ParseWiring({{"DOOR_COM1", "fd:3"},
                           {"DOOR_COM2", "stdio,DEL,stall=0"},
                           {"DOOR_COM3", "listen::23,stall=86400"}},
                          wiring, error))
      << error.Line();
  // Ports come in COM order, so index 0 is COM1, 1 is COM2 and 2 is COM3.
  ASSERT_EQ(wiring.ports.size(), 3u);
  // By default DEL becomes BS and a caller who takes nothing for a minute is gone.
  EXPECT_FALSE(wiring.ports[0].keepDel);
  EXPECT_EQ(wiring.ports[0].stallSeconds, 60u);
  EXPECT_TRUE(wiring.ports[1].keepDel);
  EXPECT_EQ(wiring.ports[1].stallSeconds, 0u);
  EXPECT_EQ(wiring.ports[2].stallSeconds, 86400u);
}

TEST(WiringTest, DescribePortNamesTheTransport) {
  Wiring wiring;
  WiringError error;
  ASSERT_TRUE(ParseWiring({{"DOOR_COM1", "listen:[::]:2323,raw"}, {"DOOR_COM2", "tty:/dev/x"}},
                          wiring, error));
  // The description leaves out the options, here raw, and puts the brackets back around an IPv6
  // host, without which its colons would run into the port's.
  EXPECT_EQ(DescribePort(wiring.ports[0]), "listen:[::]:2323");
  EXPECT_EQ(DescribePort(wiring.ports[1]), "tty:/dev/x");
}

}  // namespace
