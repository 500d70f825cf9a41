#pragma once

// Prompt mode: one rumour drawn at random from the rumour file, printed
// between brackets centred on the caller's current line. No input, no paging.
void PromptMode();
