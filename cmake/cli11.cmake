# The command-line library (filled in with the command-line work).
