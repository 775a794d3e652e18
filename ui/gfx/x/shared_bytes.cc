#include "ui/gfx/x/shared_bytes.h"

#include <cstdlib>

namespace x11 {

MallocedBytes::~MallocedBytes() { std::free(block_); }

}  // namespace x11
