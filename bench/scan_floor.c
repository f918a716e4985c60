// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
/* The least that a start on an unchanged drive has to do: take the stamps of the four
 * set-up files and read the settings file once. Run it in the drive root; the drive's
 * names must be spelt as below. scan_vs_floor.sh times tidemark-scan against it. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void) {
  static const char* const watched[] = {"WINDOWS/WIN.INI", "WINDOWS/SYSTEM.INI", "AUTOEXEC.BAT", "CONFIG.SYS"};
  struct stat info;
  long seen = 0;
  for (int i = 0; i < 4; ++i)
    if (stat(watched[i], &info) == 0) seen += (long)info.st_mtime;

  const int fd = open("WINDOWS/tidemark.ini", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    static char block[65536];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) seen += n;
    close(fd);
  }
  /* The exit status uses what was read, so nothing can be left out. */
  return seen == 0;
}
