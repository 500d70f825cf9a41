#pragma once

// doorhost records: prints and writes the host BBS's two node records, the
// node configuration (CONFIG.n) and the caller's drop file (KVDOOR.n).
//
//   records show FILE [--config|--drop]
//     Prints every named field of the record, one "name value" line each,
//     texts in double quotes in UTF-8, as make takes them, with control
//     characters as \xHH. The record kind comes from the flag or else from
//     the file's name.
//   records make config|drop FILE --FIELD VALUE ...
//     Writes one record built from the named fields, every other byte zero.
//     Field names are the record's own (--userName, --timeLeftSeconds,
//     --sysopMacro3, ...). Numbers are decimal and must lie in the field's
//     range (a COM port 1 to 8, a status colour 0 to 15, its background 0 to
//     7); texts are typed in UTF-8, stored in code page 437, and must fit
//     their field. The file is replaced in one step (a temporary
//     file renamed over it), so a reader sees the old record or the new one.
//
// Bad input (unknown field, value out of range, unreadable or too short a
// file, a file that cannot be written) prints one line on standard error,
// writes nothing and gives exit code 2. Success gives 0.

// argv[0] is "records".
int RecordsCommand(int argc, char** argv);
