// Native builds have no drive letters, so no $(CDROMn) macros.
#include "pipeline/disk_cache.h"

int cache_platform_cdroms(char* letters, int max) { return 0; }
