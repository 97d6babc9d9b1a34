// Places the registration entries of every framework error, in registration order: this unit comes
// first on the link line, so its order is the order of the three sections.
#include "framework/detail/error-impl.h"

namespace ixor::detail {

using namespace iface::com::ulmeda::ixor::_ixor_;
using iface::com::ulmeda::tavrin::uitoolkit::react::_ixor_::KeyNotFoundError;

template struct ForceErrorLinkerListEntries<AbiBreakError<>, void>;
template struct ForceErrorLinkerListEntries<BadImplCastError<>, void>;
template struct ForceErrorLinkerListEntries<MalformedErrorError<>, void>;
template struct ForceErrorLinkerListEntries<NoSuchInterfaceError<>, void>;
template struct ForceErrorLinkerListEntries<OutOfMemoryError<>, void>;
template struct ForceErrorLinkerListEntries<ForeignError<>, void>;
template struct ForceErrorLinkerListEntries<ForeignInvalidArgumentError<>, void>;
template struct ForceErrorLinkerListEntries<ForeignLogicError<>, void>;
template struct ForceErrorLinkerListEntries<InvalidArgumentError<>, void>;
template struct ForceErrorLinkerListEntries<OutOfBoundsError<>, void>;
template struct ForceErrorLinkerListEntries<ForeignOutOfBoundsError<>, void>;
template struct ForceErrorLinkerListEntries<ForeignRuntimeError<>, void>;
template struct ForceErrorLinkerListEntries<RangeError<>, void>;
template struct ForceErrorLinkerListEntries<KeyNotFoundError<>, void>;
template struct ForceErrorLinkerListEntries<InvalidOperationError<>, void>;

}  // namespace ixor::detail
