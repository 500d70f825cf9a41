/* The floor of translation for the bench: a plain C program that turns the
 * door's @-code colours into ANSI the way the door sends them (a background
 * string only when it differs from the last one sent, a bright foreground
 * forgetting the background, "@CLS@" as a clear screen, CR LF kept) and
 * writes the result to standard output through one buffer. It reads the
 * whole file at once; it knows nothing of ports, rings or screens, so its
 * instructions per byte are what the translation itself costs.
 *
 *   at_to_ansi FILE > OUT
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const kBackground[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};
static const char* const kForeground[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};

static int Digit(char c, int bright) {
  if (c >= '0' && c <= '9') return c - '0';
  if (bright && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: at_to_ansi FILE\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  fseek(in, 0, SEEK_END);
  long size = ftell(in);
  fseek(in, 0, SEEK_SET);
  char* text = malloc(size > 0 ? (size_t)size : 1);
  size_t n = fread(text, 1, (size_t)size, in);
  fclose(in);

  static char out[1 << 16];
  size_t used = 0;
  int lastBackground = -1;
#define FLUSH()                   \
  do {                            \
    fwrite(out, 1, used, stdout); \
    used = 0;                     \
  } while (0)
#define PUT(s, len)                         \
  do {                                      \
    if (used + (len) > sizeof out) FLUSH(); \
    memcpy(out + used, (s), (len));         \
    used += (len);                          \
  } while (0)

  size_t at = 0;
  while (at < n) {
    char c = text[at];
    if (c == '@' && at + 1 < n && (text[at + 1] == 'X' || text[at + 1] == 'x')) {
      int background = at + 2 < n ? Digit(text[at + 2], 0) : -1;
      int foreground = at + 3 < n ? Digit(text[at + 3], 1) : -1;
      if (background > 7) background = -1;
      if (background >= 0 && background != lastBackground) {
        lastBackground = background;
        PUT(kBackground[background], strlen(kBackground[background]));
      }
      if (foreground >= 0) {
        if (foreground >= 8) lastBackground = -1;
        PUT(kForeground[foreground], strlen(kForeground[foreground]));
      }
      at += 4;
      continue;
    }
    if (c == '@' && n - at >= 5 && strncmp(text + at, "@CLS@", 5) == 0) {
      PUT("\x1b[2J", 4);
      at += 5;
      continue;
    }
    if (used + 1 > sizeof out) FLUSH();
    out[used++] = c;
    ++at;
  }
  FLUSH();
  free(text);
  return 0;
}
