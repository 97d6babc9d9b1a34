// The library's own terminate handler: every path of its exception support that gives up ends here,
// with one line on standard error, whatever handler a program installs.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace std {

[[gnu::visibility("default")]] void terminate() noexcept {
  std::fprintf(stderr, "Ixor terminate called\n");
  std::abort();
}

[[gnu::visibility("default")]] terminate_handler get_terminate() noexcept { return &std::terminate; }

[[gnu::visibility("default")]] terminate_handler set_terminate(terminate_handler) noexcept { return &std::terminate; }

}  // namespace std
