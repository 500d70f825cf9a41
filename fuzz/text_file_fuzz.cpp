// The platform's text-file line reader on a file of any content, through a
// read buffer of any size: the lines it gives are the lines of a reading
// written here from scratch (a line ends at CR with an LF after it skipped,
// or at a lone LF; 1Ah ends the file; a line keeps its first 255
// characters), also when a CR LF pair or a long line straddles two buffer
// fills. The number reader on the same file, read as the layout is (a number,
// then the rest of its line), either reads numbers or stops with run-time
// error 106, never anything worse.
//
// Input: one byte of switches (bit 0 the number reader), the buffer size,
// then the file.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_bbs.h"
#include "platform/rtl.h"

namespace {

std::vector<std::string> ReferenceLines(std::string_view content) {
  std::size_t end = content.find('\x1a');
  if (end != std::string_view::npos) content = content.substr(0, end);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < content.size()) {
    std::size_t j = i;
    while (j < content.size() && content[j] != '\r' && content[j] != '\n') ++j;
    lines.emplace_back(content.substr(i, std::min<std::size_t>(j - i, 255)));
    if (j < content.size() && content[j] == '\r') {
      ++j;
      if (j < content.size() && content[j] == '\n') ++j;
    } else if (j < content.size()) {
      ++j;
    }
    i = j;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzBbs* bbs = new FuzzBbs();
  static QuietHooks* quiet = new QuietHooks();
  static TestMachine* machine = [] {
    RigOptions options;
    options.hooks = quiet;
    return new TestMachine(options);
  }();
  (void)machine;
  quiet->text.clear();
  if (size < 2) return 0;
  bool numbers = (data[0] & 1) != 0;
  std::uint16_t bufferSize = static_cast<std::uint16_t>(1 + data[1]);
  std::string_view content(reinterpret_cast<const char*>(data + 2), size - 2);

  std::filesystem::path path = bbs->dir() / "LINES.TXT";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  static std::uint8_t buffer[256];
  TextFile file;
  Assign(file, path.string());
  SetTextBuf(file, buffer, bufferSize);

  if (numbers) {
    std::optional<ProgramExit> end = RunCatching([&] {
      Reset(file);
      // Each line takes at least one character, so the file bounds the loop.
      for (std::size_t i = 0; i <= content.size() && !Eof(file); ++i) {
        ReadInteger(file);
        ReadLn(file);
      }
      Close(file);
    });
    if (end.has_value() && end->code != io_error::kInvalidNumericFormat) std::abort();
    // The stop left the file open; its handle is needed back.
    if (file.mode != kFileClosed && RunCatching([&] { Close(file); }).has_value()) std::abort();
    return 0;
  }

  std::vector<std::string> expected = ReferenceLines(content);
  std::vector<std::string> got;
  std::optional<ProgramExit> end = RunCatching([&] {
    Reset(file);
    while (!Eof(file) && got.size() <= expected.size()) {
      Text line;
      ReadLine(file, line);
      got.emplace_back(line.View());
    }
    Close(file);
  });
  if (end.has_value() || got != expected) std::abort();
  return 0;
}
