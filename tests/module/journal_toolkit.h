// A view module that writes down, in one journal, every call the library makes into it and into the
// objects it hands out (addRef and release included), so that tests can read the order of calls and
// releases, which counts alone do not show. Lines of the image logger are moved into the journal as
// they are written, so a listener being made shows up between the calls around it. Tables are laid by
// hand. Test infrastructure.
//
//   journal::Install();                         // "/com.ulmeda.tavrin.uitoolkit.view" answers
//   ... drive the module ...
//   EXPECT_EQ(journal::Take(), (std::vector<std::string>{"ViewModule.makeImageOptionsBuilder", ...}));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace journal {

// Registers a new view module under the view module path (the registry holds its one reference) and
// clears the journal. Entries are "<Kind>.<method> <argument>", "addRef <Kind>", "release <Kind>",
// "query <Kind> <interface> <flags>", "log <text>" (the image logger) and "bridge <level> <text>" (the
// bridge's logger, TavrinScript.TurboModule); kinds are ViewModule, CacheManager, Loader, Builder,
// Options and Request.
void Install();
// Drops the registry's reference.
void Uninstall();
// The journal since the last call, oldest first; clears it.
std::vector<std::string> Take();
// Makes the next call of "<Kind>.<method>" return an error object with this message.
void FailNext(const std::string& op, const std::string& message);
// Makes the n-th next call (n = 1: the next one) of a ViewModule maker ("ViewModule.makeImageLoader",
// ".makeImageOptionsBuilder", ".getImageCacheManager") answer neither an object nor an error.
void AnswerNothingNth(const std::string& op, int n);
// Objects of this fake alive now.
int64_t Live();

}  // namespace journal
