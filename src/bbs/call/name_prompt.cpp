#include "bbs/call/name_prompt.h"

#include "formats/caller_name.h"
#include "formats/node_records.h"

namespace {

constexpr int kNameTries = 3;

}  // namespace

Leave AskName(CallerLink& link, const KeyWait& wait, std::string_view offer, std::string& name) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    link.Send("What is your name? ");
    LineEditor editor(DropFileRecord::kUserNameMax);
    // The offer is made once; a caller who clears it is asked plainly.
    if (attempt == 0 && !offer.empty()) {
      editor.Offer(offer);
      link.Send(editor.TakeEcho());
    }
    for (;;) {
      std::uint8_t key = 0;
      Leave leave = ReadKeyOrLeave(link, wait, key);
      if (leave != Leave::kStay) return leave;
      bool done = editor.Feed(key);
      link.Send(editor.TakeEcho());
      if (done) break;
    }
    link.Send("\r\n");
    // The terminal's character set is not known yet: a UTF-8 name is told
    // apart by its bytes.
    name = NameToCp437(TrimBlanks(editor.line()));
    if (!name.empty()) return Leave::kStay;
    link.Send("Please type the name you go by here.\r\n");
  }
  return Leave::kGone;
}
