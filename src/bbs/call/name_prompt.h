#pragma once

// The host's name prompt: asks the caller's name up to three times, with a
// name that the transport already knows (an SSH login) on the line to take
// with Enter or to edit.

#include <string>
#include <string_view>

#include "bbs/call/caller_link.h"
#include "bbs/call/caller_wait.h"

// On kStay, `name` is the caller's name in code page 437, blanks trimmed.
// kGone with the link still open means three empty answers.
Leave AskName(CallerLink& link, const KeyWait& wait, std::string_view offer, std::string& name);
