// The collector's descriptors of a program's classes: which words of an object may hold
// a managed reference. Both back ends register the same table at start-up and allocate
// objects typed by its ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sema/semantic.h"

namespace kvor {

struct ClassDescriptor {
  std::string key;
  int32_t id = 0;    // the runtime's class index of the class's objects
  int64_t size = 0;  // the class's object size in bytes
  // Bit w % 8 of byte w / 8 is set when word w of an object may hold a reference; the
  // collector traces exactly those words (and every word past the bitmap).
  std::vector<uint8_t> bitmap;
};

// The descriptors of every class objects are made of (not generic templates nor their
// instances over type parameters, not interfaces, not classes without fields or base), in
// class-key order with ids 1, 2, ... The runtime numbers descriptors in the order they are
// registered, so a program that registers these in this order before its first allocation
// may use the ids as constants.
std::vector<ClassDescriptor> classDescriptors(const Semantic& semantic);

}  // namespace kvor
