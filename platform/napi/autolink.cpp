// Stand-in for the platform's auto-link step under node: a Node addon that, while node loads it,
// opens the library named by PICTAVO_AUTOLINK_LIBRARY and calls its auto-link entry. The entry
// registers its Node-API module record while node's own load is still in progress, so that module is
// what `require` of this addon returns. Test and demo infrastructure, never shipped.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using AutoLinkEntry = void (*)();

[[gnu::constructor]] void autoLink() {
  const char* path = std::getenv("PICTAVO_AUTOLINK_LIBRARY");
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "pictavo_autolink: PICTAVO_AUTOLINK_LIBRARY names no library\n");
    return;
  }
  // Kept open for the life of the process, as the platform keeps the libraries it links.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "pictavo_autolink: %s\n", dlerror());
    return;
  }
  auto entry = reinterpret_cast<AutoLinkEntry>(dlsym(library, "autoLinkTavrinTurboModulesV1"));
  if (entry == nullptr) {
    std::fprintf(stderr, "pictavo_autolink: %s exports no autoLinkTavrinTurboModulesV1\n", path);
    return;
  }
  entry();
}

}  // namespace
