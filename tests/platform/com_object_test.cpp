// COM objects: QueryInterface over interface chains, reference counts across threads,
// live-object counters back to zero, ComPtr ownership.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/persist.h"

namespace {

using com::ComPtr;
using com::HRESULT;

// Builds small test interfaces and objects on the COM object templates and checks identity,
// reference counting and lifetime. Square implements two separate interface chains, and
// PaintedSquare extends it with a third interface. The tests obtain interfaces through
// QueryInterface or ComPtr, then compare the live-object count for "TestSquare" with zero once
// their pointers have gone out of scope. A reference left over anywhere therefore shows up as a
// count that stays above zero.
inline constexpr com::IID IID_IShape = com::MakeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
inline constexpr com::IID IID_ISquare = com::MakeGuid("1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
inline constexpr com::IID IID_IColour = com::MakeGuid("2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
inline constexpr com::IID IID_IUnused = com::MakeGuid("3F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

class IShape : public com::IPersist {
 public:
  using BaseInterface = com::IPersist;
  // Each interface carries its own id and names its parent as BaseInterface, which describes the
  // chain from ISquare through IShape to IPersist.
  static constexpr const com::IID& kIid = IID_IShape;
  virtual int Corners() = 0;
};
class ISquare : public IShape {
 public:
  using BaseInterface = IShape;
  static constexpr const com::IID& kIid = IID_ISquare;
  virtual int Side() = 0;
};
class IColour : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const com::IID& kIid = IID_IColour;
  virtual int Rgb() = 0;
};

// Only the most derived interface of each chain is listed. Requests for IShape and IPersist must
// still succeed, as the cases below check.
class Square : public com::Object<ISquare, IColour> {
 public:
  Square() : Object("TestSquare") {}
  HRESULT GetClassID(com::CLSID* c) override {
    *c = IID_ISquare;
    return com::S_OK;
  }
  int Corners() override { return 4; }
  int Side() override { return 3; }
  int Rgb() override { return 0xFF0000; }
};

inline constexpr com::IID IID_IShade = com::MakeGuid("4F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
class IShade : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const com::IID& kIid = IID_IShade;
  virtual int Percent() = 0;
};

// Construction goes through Square, so these objects are counted under "TestSquare" too.
class PaintedSquare : public com::Extends<Square, IShade> {
 public:
  int Percent() override { return 40; }
};

struct QiCase {
  const char* name;
  const com::IID* iid;
  HRESULT expected;
};

class ComObjectQi : public ::testing::TestWithParam<QiCase> {};

TEST_P(ComObjectQi, AnswersEveryInterfaceOfTheChainAndNothingElse) {
  const QiCase& c = GetParam();
  {
    ComPtr<Square> sq = com::Make<Square>();
    // A non-null start value shows that a refused query writes null instead of leaving the output
    // alone.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(sq->QueryInterface(*c.iid, &p), c.expected);
    if (c.expected == com::S_OK) {
      ASSERT_NE(p, nullptr);
      auto* unk = static_cast<com::IUnknown*>(p);
      // Square contains IUnknown twice, once through each chain, so a direct conversion would be
      // ambiguous. Going through IColour picks one, and the identity test must hold whichever
      // interface was asked for.
      EXPECT_TRUE(com::IsSameObject(unk, static_cast<IColour*>(sq.Get())));
      // A successful query hands over a reference. Without this release the live count below would
      // stay at 1.
      unk->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(com::LiveObjectCount("TestSquare"), 0);
}

INSTANTIATE_TEST_SUITE_P(Chain, ComObjectQi,
                         ::testing::Values(QiCase{"unknown", &com::IID_IUnknown, com::S_OK},
                                           QiCase{"persist", &com::IID_IPersist, com::S_OK},
                                           QiCase{"shape", &IID_IShape, com::S_OK},
                                           QiCase{"square", &IID_ISquare, com::S_OK},
                                           QiCase{"colour", &IID_IColour, com::S_OK},
                                           QiCase{"unused", &IID_IUnused, com::E_NOINTERFACE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComObject, ReleaseOfTheLastReferenceDestroysOnceAcrossThreads) {
  ComPtr<Square> sq = com::Make<Square>();
  ASSERT_EQ(com::LiveObjectCount("TestSquare"), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([raw = sq.Get()] {
      for (int i = 0; i < 10000; ++i) {
        // Adding before releasing keeps the count above zero, since sq holds its own reference
        // until the threads are joined.
        raw->AddRef();
        raw->Release();
      }
    });
  for (auto& t : threads) t.join();
  // The 80,000 pairs must cancel exactly: sq's single reference plus this one makes 2. A lost
  // update in a non-atomic count would give another number.
  EXPECT_EQ(sq->AddRef(), 2u);
  EXPECT_EQ(sq->Release(), 1u);
  sq.Reset();
  EXPECT_EQ(com::LiveObjectCount("TestSquare"), 0);
}

TEST(ComObject, ComPtrCopiesAndMovesWithoutLeakingOrDoubleReleasing) {
  {
    ComPtr<Square> a = com::Make<Square>();
    ComPtr<Square> b = a;             // copy: two references
    ComPtr<Square> c = std::move(a);  // move: still two
    EXPECT_EQ(a.Get(), nullptr);
    ComPtr<IColour> colour;
    ASSERT_EQ(c.As(&colour), com::S_OK);  // three
    EXPECT_EQ(colour->Rgb(), 0xFF0000);
    b = nullptr;
    EXPECT_EQ(c->AddRef(), 3u);  // c, colour, and this one
    // Balances the manual AddRef, leaving the two references that c and colour release themselves.
    c->Release();
    EXPECT_EQ(com::LiveObjectCount("TestSquare"), 1);
  }
  EXPECT_EQ(com::LiveObjectCount("TestSquare"), 0);
  EXPECT_EQ(com::LiveObjectCount(), 0);
}

TEST(ComObject, ExtendsAddsInterfacesAndKeepsTheBaseOnes) {
  {
    ComPtr<PaintedSquare> p = com::Make<PaintedSquare>();
    ComPtr<IShape> shape;
    ASSERT_EQ(p.As(&shape), com::S_OK);
    EXPECT_EQ(shape->Corners(), 4);
    ComPtr<IShade> shade;
    ASSERT_EQ(p.As(&shade), com::S_OK);
    EXPECT_EQ(shade->Percent(), 40);
    // The two pointers come from different base classes and may differ in address, yet must count
    // as one object.
    EXPECT_TRUE(com::IsSameObject(shape.Get(), shade.Get()));
    ComPtr<IColour> colour;
    // Asks from the added interface back to one of Square's, so the query has to work in both
    // directions.
    EXPECT_EQ(shade.As(&colour), com::S_OK);
  }
  EXPECT_EQ(com::LiveObjectCount("TestSquare"), 0);
}

}  // namespace
