// A constant table that every unit of the bridge carries a copy of (internal linkage); nothing in the
// library reads it.
#pragma once

#include <cstdint>
#include <map>

namespace com::ulmeda::tavrin::turbomodule {

static const std::map<int32_t, uint32_t> staticEnumMap = {{0, 0}, {4, 1}, {2, 2}, {1, 2}, {3, 5}, {5, 6}};

}  // namespace com::ulmeda::tavrin::turbomodule
