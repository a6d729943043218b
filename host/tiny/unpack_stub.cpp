// The packed demo's decoder as machine code of its own: linked alone, with
// no imports, data or relocations, so that host/tools/pack_exe.cpp can copy
// its one section anywhere in the packed image and call it there.
#include "host/tiny/pack_decode.h"

extern "C" void tinyUnpack(uint8_t* out, const uint8_t* in, uint16_t* models, uint32_t size) {
  host::tiny::pack::decode(out, in, models, size);
}
