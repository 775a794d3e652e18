#ifndef NEXO_FAKE_DRIVER_FOR_TESTING_H_
#define NEXO_FAKE_DRIVER_FOR_TESTING_H_

#include <cstdint>

#include "nexo/api.h"

namespace nexo {

// A driver object of the fake driver: the handle is its address.
struct FakeDriverObject {
  bool serializable = true;
  int closes = 0;

  NexoDriverHandle handle() { return reinterpret_cast<uintptr_t>(this); }
};

// A driver whose objects are `FakeDriverObject`s owned by the test.
const NexoDriver& FakeDriver();

}  // namespace nexo

#endif  // NEXO_FAKE_DRIVER_FOR_TESTING_H_
