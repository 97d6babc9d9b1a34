// Error search: mapping an error object's types list onto registered error classes.
#include <atomic>
#include <vector>

#include "slots.h"

namespace standin_test {
namespace {

using ixor::detail::ErrorDescriptor;
using ixor_standin::CallCount;
using ixor_standin::MakeErrorObject;
using ixor_standin::RefCount;

// Registered classes the way a library lays out its index and descriptors: the index holds the hash of
// each class's own id, the descriptor its whole types list.
class Registry {
 public:
  void Add(std::string types, std::string_view indexedId = {}) {
    size_t comma = types.find(',');
    uint16_t idLen = static_cast<uint16_t>(comma == std::string::npos ? types.size() : comma);
    lists_.push_back(std::move(types));
    index_.push_back(Fnv1aHash32(indexedId.empty() ? std::string_view(lists_.back()).substr(0, idLen) : indexedId));
    idLens_.push_back(idLen);
  }
  ixor::detail::ErrorSearchResult Search(void* error) {
    descriptors_.clear();
    for (size_t i = 0; i < lists_.size(); ++i) {
      descriptors_.push_back({lists_[i].c_str(), static_cast<uint16_t>(lists_[i].size()), idLens_[i], 0});
    }
    return IxorErrorSearch(static_cast<ixor::iface::com::ulmeda::ixor::IError*>(error), index_.size(), index_.data(),
                           descriptors_.data());
  }

 private:
  std::vector<std::string> lists_;  // descriptors point into these: made afresh for each search
  std::vector<uint32_t> index_;
  std::vector<uint16_t> idLens_;
  std::vector<ErrorDescriptor> descriptors_;
};

class ErrorSearchTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    registry_.Add("com.ulmeda.ixor.AbiBreakError");                                          // 1
    registry_.Add("com.ulmeda.ixor.InvalidArgumentError");                                   // 2
    registry_.Add("com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError");  // 3
    registry_.Add(
        "com.ulmeda.ixor.ForeignOutOfBoundsError,com.ulmeda.ixor.OutOfBoundsError,"
        "com.ulmeda.ixor.InvalidArgumentError");  // 4
    // Indexed under the hash of "com.test.Collide", but its own id is another text of that length.
    registry_.Add("com.test.Collidf", "com.test.Collide");  // 5
  }
  Registry registry_;
};

TEST_F(ErrorSearchTest, FindsTheFirstRegisteredTypeInListOrder) {
  struct Case {
    const char* types;
    uint64_t expect;
  } cases[] = {
      {"com.ulmeda.ixor.AbiBreakError", 1},
      {"com.ulmeda.ixor.ForeignOutOfBoundsError,com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError",
       4},
      {"com.example.Unregistered,com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError", 3},
      {"com.ulmeda.ixor.InvalidArgumentError,com.ulmeda.ixor.AbiBreakError", 2},  // list order, not registry order
      {"com.ulmeda.ixor.BaseError", 0},
      {"", 0},
      {"com.ulmeda.ixor.InvalidArgument", 0},
      {"com.ulmeda.ixor.InvalidArgumentErrorX", 0},
      {"com.test.Collide", 0},  // the index matches, the descriptor's id does not
      {"com.test.Collidf", 0},  // the id matches, the index does not
      {",com.ulmeda.ixor.AbiBreakError", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    void* error = MakeErrorObject(c.types, "m");
    auto result = registry_.Search(error);
    EXPECT_EQ(result.index_offset, c.expect);
    EXPECT_EQ(Consume(result.failure), "");
    EXPECT_EQ(RefCount(error), 1u) << "the searched error keeps its reference";
    Release(error);
  }
}

TEST_F(ErrorSearchTest, GetTypesFailureBecomesTheSearchFailure) {
  void* error = MakeErrorObject("com.ulmeda.ixor.AbiBreakError", "m");
  ixor_standin::FailNth("getTypes", 1, "com.test.NoTypes", "types unavailable");
  auto result = registry_.Search(error);
  EXPECT_EQ(result.index_offset, 0u);
  EXPECT_EQ(Consume(result.failure), "[com.test.NoTypes]: types unavailable");
  EXPECT_EQ(RefCount(error), 1u);
  Release(error);
}

TEST_F(ErrorSearchTest, InjectedFailureAsksNothingOfTheError) {
  void* error = MakeErrorObject("com.ulmeda.ixor.AbiBreakError", "m");
  ixor_standin::FailNth("IxorErrorSearch", 1, "com.test.SearchBroken", "no search");
  auto result = registry_.Search(error);
  EXPECT_EQ(result.index_offset, 0u);
  EXPECT_EQ(CallCount("getTypes"), 0u);
  EXPECT_EQ(Consume(result.failure), "[com.test.SearchBroken]: no search");
  Release(error);
}

// An error object that is not the stand-in's: it fills its types the way a library does, in a block
// that it has the runtime allocate.
struct ForeignError {
  const void* const* table;
  std::atomic<int> refs{1};
  static void AddRefFn(void* self) { static_cast<ForeignError*>(self)->refs++; }
  static void ReleaseFn(void* self) { static_cast<ForeignError*>(self)->refs--; }
  static void* GetTypes(void*, IxorAbiArray* out) {
    static const std::string types =
        "com.example.Derived,com.ulmeda.ixor.OutOfBoundsError,com.ulmeda.ixor.InvalidArgumentError";
    if (void* error = IxorArrayChangeCapacity(out, kStringSchema, {}, types.size(), nullptr, 0)) return error;
    std::memcpy(reinterpret_cast<char*>(Word(*out, 1)), types.c_str(), types.size() + 1);
    SetWord(out, 0, (types.size() << 1) | 1);
    return nullptr;
  }
  static inline const void* const kTable[5] = {reinterpret_cast<const void*>(&AddRefFn),
                                               reinterpret_cast<const void*>(&ReleaseFn), nullptr,
                                               reinterpret_cast<const void*>(&GetTypes), nullptr};
};

TEST_F(ErrorSearchTest, SearchesForeignErrorsAndFreesTheirTypesBlock) {
  ForeignError error{ForeignError::kTable};
  auto result = registry_.Search(&error);
  EXPECT_EQ(result.index_offset, 3u);
  EXPECT_EQ(Consume(result.failure), "");
  EXPECT_EQ(error.refs, 1);
  // The block is freed without a destroy call; the leak checker of the sanitizer builds sees the rest.
  EXPECT_EQ(CallCount("IxorArrayFinishDestroy"), 0u);
}

}  // namespace
}  // namespace standin_test
