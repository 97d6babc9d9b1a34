#include "turbomodule/JsonContainer.h"

#include <new>
#include <typeinfo>
#include <vector>

#include "turbomodule/StaticEnumMap.h"

namespace utils::json {
namespace {

// The destructors are inline, so the destructors, virtual tables and type records have vague (weak)
// linkage and exist only where something refers to them: these references make this library carry
// them for the process.
[[gnu::used]] const std::type_info* const typeRecords[] = {
    &typeid(JsonContainer), &typeid(JsonContainer::KeyIterator), &typeid(std::vector<JsonContainer>)};

[[gnu::used, gnu::noinline]] void destroyShells(JsonContainer* container, JsonContainer::KeyIterator* iterator) {
  delete container;
  delete iterator;
}

[[gnu::used]] void (*const keepDestructors)(JsonContainer*, JsonContainer::KeyIterator*) = &destroyShells;

[[gnu::used, gnu::noinline]] void constructShells(void* container, void* iterator) {
  new (container) JsonContainer();
  new (iterator) JsonContainer::KeyIterator();
}

[[gnu::used]] void (*const keepVtables)(void*, void*) = &constructShells;

}  // namespace
}  // namespace utils::json
