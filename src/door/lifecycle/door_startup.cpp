#include "door/lifecycle/door_startup.h"

#include <string_view>

#include "comm/serial.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/status_line.h"
#include "door/output/capture_file.h"
#include "door/output/shared_text_device.h"
#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/rtl.h"

namespace {

constexpr std::uint16_t kStartInputSize = 2148;
constexpr std::uint16_t kStartOutputSize = 4096;
constexpr std::uint16_t kSessionBufferSize = 1000;
constexpr std::uint16_t kKeepLinesOnClose = kRestoreOnClose | kDropLinesOnClose;
constexpr std::uint8_t kDenyNoneAccess = kOpenReadWrite | kShareDenyNone;
constexpr std::uint8_t kDefaultAccess = kOpenReadWrite;
constexpr std::uint16_t kStdErr = 2;

// Why the program ends also goes to standard error, for a host without a
// sysop screen.
void ReportToStdErr(const Text& text) {
  Text line = text + kCrLf;
  std::uint16_t written = 0;
  DosWrite(kStdErr, line.Data(), line.Length(), written);
}

[[noreturn]] void PortOpenFailed() {
  Text message = Text("\xFE Failed to open port: ") + IntToText(doorSession.portOpenResult);
  ConsoleWriteLine(message.View());
  ReportToStdErr(message);
  Halt(0);
}

// The port keeps DTR and RTS up when it is closed, so the modem keeps the
// call for the host BBS.
void RaiseLines() {
  ClearOptions(doorSession.port, kKeepLinesOnClose);
  SetDtr(doorSession.port, true);
  SetRts(doorSession.port, true);
}

bool StatusLineOn() {
  return doorSession.dropRecord.StatusLineOn() != 0;
}

}  // namespace

void DoorInit() {
  InitSharedTextDevice();
  doorSession.doorStartTicks = BiosTicks();
  DoorStartup();
}

void DoorStartup() {
  DoorSession& s = doorSession;

  if (ParamCount() == 0) StartupFail("Usage  : DOORNAME <Node Number>");

  CountedString<80> nodeWord = ParamStr(1);
  std::int32_t node = TextToInt(nodeWord);
  if (s.valCode != 0 || node < 1 || node > 255) StartupFail("\xFE Invalid Node Number!");
  s.nodeNumber = static_cast<std::uint8_t>(node);
  Text nodeText = IntToText(s.nodeNumber);

  s.bbsPath = GetEnv("TORVIK");
  if (!s.bbsPath.Empty() && s.bbsPath.At(s.bbsPath.Length()) != '\\') s.bbsPath.Append('\\');
  if (s.bbsPath.Empty()) {
    StartupFail(
        "\xFE You Must have environment TORVIK set to point to your bbs path!\r\n"
        "\xFE Example: SET TORVIK=C:\\BBS\\");
  }

  // bbsPath ends in a backslash already; DOS takes the doubled one as one.
  Text configName = s.bbsPath + "\\" + HostNodeConfig::kFileName + nodeText;
  if (!FileExists(configName)) {
    StartupFail(Text("\xFE File Not Found: ") + UpperCase(s.bbsPath) + "\\" +
                HostNodeConfig::kFileName + nodeText);
  }

  s.hostConfig = HostNodeConfig{};
  SetFileAccessMode(kDenyNoneAccess);
  AssignRecord(s.configFile, configName.View());
  ResetRecord(s.configFile, HostNodeConfig::kSize);
  SetFileAccessMode(kDefaultAccess);
  ReadRecord(s.configFile, s.hostConfig.bytes);
  CloseRecord(s.configFile);

  Text dropName = s.hostConfig.DropFileDir() + "\\" + DropFileRecord::kFileName + nodeText;
  if (!FileExists(dropName)) {
    StartupFail(Text("\xFE File Not Found: ") + UpperCase(s.hostConfig.DropFileDir()) + "\\" +
                DropFileRecord::kFileName + nodeText);
  }

  AssignRecord(s.dropFile, dropName.View());
  ResetRecord(s.dropFile, DropFileRecord::kSize);
  ReadRecord(s.dropFile, s.dropRecord.bytes);
  CloseRecord(s.dropFile);

  bool localSession = s.dropRecord.LocalMode() != 0;
  // The serial layer knows COM1 to COM8 only; anything else would index past
  // its tables. Checked before the capture file is touched, so a rejected
  // start-up writes nothing.
  std::uint8_t comNumber = s.hostConfig.ComPortNumber();
  if (!localSession && (comNumber < kFirstComPort || comNumber > kLastComPort)) {
    StartupFail(Text("\xFE Invalid COM Port Number: ") + IntToText(comNumber) +
                " (must be 1 to 8)");
  }

  InstallCaptureClose();
  if (s.dropRecord.CaptureOn() != 0) OpenCapture();

  if (!localSession) {
    s.port = nullptr;
    s.portIndex = static_cast<std::uint8_t>(comNumber - 1);
    std::uint16_t base = static_cast<std::uint16_t>(TextToInt(s.hostConfig.ComBaseText()));
    std::uint8_t vector = static_cast<std::uint8_t>(TextToInt(s.hostConfig.ComVectorText()));
    SetPortResources(s.portIndex, base, s.hostConfig.ComIrq(), vector);
    OpenPort(s.port, s.portIndex, kStartInputSize, kStartOutputSize);
    s.portOpenResult = PortStatus;
    if (s.portOpenResult != 0) PortOpenFailed();
    RaiseLines();
    ReopenPort();
  }

  s.graphicsMode = std::string_view(s.dropRecord.Graphics() == "ANS" ? "ANS" : "ASC");

  s.cursorX = ConsoleWhereX();
  s.cursorY = ConsoleWhereY();
  s.screenRows = ConsoleScreenRows();
  ConsoleWindow(1, StatusLineOn() ? 3 : 1, 80, s.screenRows);

  s.statusRefreshTicks = s.lastActivityTicks = BiosTicks();
  s.twoMinuteWarned = 0;

  if (StatusLineOn()) {
    DrawStatusLine(kStatusBackground);
    DrawStatusLine(kStatusAllFields);
    // A cursor that stood on a status row goes to the window's first row, so
    // the door's first output does not write over the status line.
    if (s.cursorY < 3) s.cursorY = 3;
    ConsoleGotoXY(s.cursorX, static_cast<std::uint8_t>(s.cursorY - 2));
  } else if (s.cursorY > 1) {
    // On the row above, then a line end: column 1 of the row it was on.
    ConsoleGotoXY(s.cursorX, static_cast<std::uint8_t>(s.cursorY - 1));
    ConsoleWrite(kCrLf);
  } else {
    // There is no row above the top one: column 1 of the top row directly.
    ConsoleGotoXY(1, 1);
  }
}

void ReopenPort() {
  DoorSession& s = doorSession;
  if (s.dropRecord.LocalMode() != 0) return;

  if (s.port != nullptr) ClosePort(s.port);
  s.portIndex = static_cast<std::uint8_t>(s.hostConfig.ComPortNumber() - 1);
  OpenPort(s.port, s.portIndex, kSessionBufferSize, kSessionBufferSize);
  s.portOpenResult = PortStatus;
  if (s.portOpenResult != 0) PortOpenFailed();

  // A rate of 0 keeps the UART's rate; one out of range leaves it unchanged.
  SetLine(s.port, s.dropRecord.BaudRate(), 0, 8, 1);
  RaiseLines();
}

void StartupFail(const Text& message) {
  ConsoleClearScreen();
  ConsoleWriteLine(kDoorKitBanner);
  ConsoleWriteLine(std::string(75, '-'));
  ConsoleWriteLine(message.View());
  ReportToStdErr(message);
  Halt(0);
}
