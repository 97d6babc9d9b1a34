// Shells of the JSON container types that other modules of the process share with this library.
//
// Only the destructors and the type records exist here; they are weak and exported, so that the
// definitions merge with those of the other modules. The state behind both classes is not defined by
// this library: a JsonContainer passed to it can only be destroyed. The method type check knows
// JsonContainer as the native type that accepts any JavaScript value. The destructors name their
// visibility themselves: -fvisibility-inlines-hidden would hide them despite the class's.
#pragma once

#include <memory>

namespace utils::json {

class [[gnu::visibility("default")]] JsonContainer {
 public:
  class [[gnu::visibility("default")]] KeyIterator {
   public:
    // Drops this iterator's reference to its state.
    [[gnu::visibility("default")]] virtual ~KeyIterator() {}

   private:
    std::shared_ptr<void> state_;
  };

  // Drops this container's reference to its state.
  [[gnu::visibility("default")]] virtual ~JsonContainer() {}

 private:
  std::shared_ptr<void> state_;
};

}  // namespace utils::json
