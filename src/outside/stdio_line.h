#pragma once

// The caller on standard input and output: raw bytes (or telnet, if the
// wiring asks for it), for a host that connects the door through a pipe,
// a socket handed over as standard input and output, or a terminal.
//
// Standard input and output are shared with other processes, so their file
// flags are left alone: the line polls before every transfer and writes in
// small pieces instead of switching them to non-blocking. A terminal on
// standard input is set raw while the line is open (signals from the
// keyboard still work) and put back at Finish. End of input, or standard
// output refusing bytes (a broken pipe), is carrier loss. Standard input and
// output stay open at the end; a hang-up (DTR dropped) puts /dev/null in
// their place, so that whoever reads the door sees the end of its output.

#include <memory>
#include <string>

#include "outside/outside_line.h"

// `inFd` and `outFd` are 0 and 1 for the wiring's stdio; tests pass pipes.
std::shared_ptr<OutsideLine> OpenStdioLine(const PortWiring& wiring, std::string& error,
                                           int inFd = 0, int outFd = 1);
