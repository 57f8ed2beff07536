// The CD-ROM drives for the $(CDROMn) macros: letters C to Z, in order.
#include <windows.h>

#include "pipeline/disk_cache.h"

int cache_platform_cdroms(char* letters, int max) {
  int n = 0;
  for (char d = 'C'; d <= 'Z' && n < max; d++) {
    char root[4] = {d, ':', '\\', 0};
    if (GetDriveTypeA(root) == DRIVE_CDROM) letters[n++] = d;
  }
  return n;
}
