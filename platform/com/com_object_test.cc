// Reference counts, interface queries along parent chains and live-object counters.
#include "platform/com/com_object.h"

#include <gtest/gtest.h>

#include "platform/wrl/client.h"

namespace varkon::platform {
namespace {

// The Base alias is what lets the interface search climb: from ITestChild to ITestParent to
// IUnknown, comparing kIid at each step.
struct ITestParent : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0xFF, 1);
  using Base = IUnknown;
  virtual int Parent() = 0;
};
struct ITestChild : ITestParent {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0xFF, 2);
  using Base = ITestParent;
};
struct ITestOther : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0xFF, 3);
  using Base = IUnknown;
  virtual int Other() = 0;
};
// Shaped like the others but not a base of TestObject, so asking for it must fail.
struct ITestUnanswered : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0xFF, 4);
  using Base = IUnknown;
};

// Inherits IUnknown twice, once through each interface chain, so the two IUnknown parts have
// different addresses.
class TestObject final : public ComObject<TestObject, ITestChild, ITestOther> {
 public:
  static constexpr std::string_view kKind = "TestObject";
  int Parent() override { return 1; }
  int Other() override { return 2; }
};

TEST(ComObjectTest, QueriesAnswerEveryInterfaceOfTheChainsAndAddAReference) {
  // Starts with one reference, which the test holds through the raw pointer and gives back with
  // the Release near the end.
  auto* object = new TestObject();
  EXPECT_EQ(LiveObjects("TestObject"), 1);

  Microsoft::WRL::ComPtr<ITestParent> parent;
  ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(&parent)), S_OK);
  EXPECT_EQ(parent->Parent(), 1);
  Microsoft::WRL::ComPtr<ITestOther> other;
  // Crosses from the first chain to the second: the virtual call reaches the whole object, which
  // searches both.
  ASSERT_EQ(parent->QueryInterface(IID_PPV_ARGS(&other)), S_OK);
  EXPECT_EQ(other->Other(), 2);
  // The creator's reference plus one each for parent and other.
  EXPECT_EQ(object->references(), 3u);

  // One identity: IUnknown through any interface is the same pointer.
  Microsoft::WRL::ComPtr<IUnknown> a;
  Microsoft::WRL::ComPtr<IUnknown> b;
  ASSERT_EQ(parent->QueryInterface(IID_PPV_ARGS(&a)), S_OK);
  ASSERT_EQ(other->QueryInterface(IID_PPV_ARGS(&b)), S_OK);
  // Holds because the first chain is searched first, so its IUnknown is returned even when the
  // query comes through ITestOther.
  EXPECT_EQ(a.Get(), b.Get());

  Microsoft::WRL::ComPtr<ITestUnanswered> none;
  EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&none)), E_NOINTERFACE);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(object->QueryInterface(ITestOther::kIid, nullptr), E_POINTER);

  a.Reset();
  b.Reset();
  parent.Reset();
  other.Reset();
  EXPECT_EQ(object->references(), 1u);
  // The last reference: Release returns 0 and deletes the object, so it must not be touched
  // afterwards.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(LiveObjects("TestObject"), 0);
  // Destruction lowers the live count but not the created count.
  EXPECT_EQ(CreatedObjects("TestObject"), 1);
}

TEST(ComObjectTest, ComPtrAddsOnCopyAndTakesOverOnAttach) {
  Microsoft::WRL::ComPtr<ITestChild> first;
  // Attach takes over the initial reference without adding one; an extra AddRef here would keep
  // the object alive after Reset.
  first.Attach(new TestObject());
  {
    Microsoft::WRL::ComPtr<ITestChild> copy = first;
    EXPECT_EQ(static_cast<TestObject*>(first.Get())->references(), 2u);
    Microsoft::WRL::ComPtr<ITestChild> moved = std::move(copy);
    EXPECT_EQ(copy.Get(), nullptr);
    // Still 2 because a move hands the reference over and leaves the source null.
    EXPECT_EQ(static_cast<TestObject*>(first.Get())->references(), 2u);
  }
  EXPECT_EQ(static_cast<TestObject*>(first.Get())->references(), 1u);
  first.Reset();
  EXPECT_EQ(LiveObjects("TestObject"), 0);
}

}  // namespace
}  // namespace varkon::platform
