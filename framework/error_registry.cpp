// Places the registration entries of every framework error, in registration order: this unit comes
// first on the link line, so its order is the order of the three sections.
#include "framework/detail/error-impl.h"

namespace ixor::detail {

#define IXOR_FORCE_ERROR_ENTRIES(NS, NAME, TYPES) template struct ForceErrorLinkerListEntries<NS::NAME<>, void>;
IXOR_REGISTERED_ERRORS(IXOR_FORCE_ERROR_ENTRIES)
#undef IXOR_FORCE_ERROR_ENTRIES

}  // namespace ixor::detail
