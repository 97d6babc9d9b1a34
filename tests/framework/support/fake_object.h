// A hand-laid framework object for tests: its own table (not the object core), counting every
// addRef and release and answering queries the way a test asks.
#pragma once

#include <cstdint>
#include <string>

#include "framework/abi/interfaces-gen.h"

namespace fake {

enum class QueryMode {
  kRefuse,         // null for every name
  kAddReference,   // self with a new reference, bit 1 clear, whatever the flags
  kTakeReference,  // self tagged with bit 1 when asked with MOVE_REFERENCE (the caller's reference taken)
  kTagUnknown,     // self tagged with bit 0 (a peer breaking the protocol)
};

struct FakeObject {
  const void* table;  // the table word: the object's interface pointer is its address
  int64_t count = 1;
  int addRefs = 0;
  int releases = 0;
  int queries = 0;
  bool died = false;  // the count reached zero at some point
  QueryMode mode = QueryMode::kRefuse;
  std::string lastName;
  int32_t lastHash = 0;
  int32_t lastFlags = 0;

  FakeObject();
  template <class I>
  I* As() {
    return reinterpret_cast<I*>(&table);
  }
};

}  // namespace fake
