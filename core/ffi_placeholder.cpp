// Stands in for ffi/lib.cpp until the exported functions exist, so the shared
// library target is always buildable.
#include "gorv_ffi.h"
