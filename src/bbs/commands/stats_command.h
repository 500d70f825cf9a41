#pragma once

// doorhost stats: the sysop's figures from serve's call log.
//
//   stats [--log FILE]... [--since DATE] [--until DATE] [--local] [--json]
//
// Reads the log files in the order given ("-" is standard input; standard
// input when none is given and it is not a terminal), counts the calls that
// ended within the period, and prints calls per day and per transport, the
// median and the longest call, the ends by kind and the busiest hour, as text
// for 80 columns or as one JSON object. Days and hours are UTC unless
// --local. Lines that are not a call's are skipped; their count and the first
// one's place go to standard error in one line.
//
// Exit code: 0 figures printed, 1 no call matched (the empty figures are
// still printed), 2 a bad option or a log that cannot be read (nothing
// printed on standard output).

// argv[0] is "stats".
int StatsCommand(int argc, char** argv);
