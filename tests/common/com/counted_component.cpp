// TarnCounted: a test-only component library that counts how often its registration function ran,
// so a test can see that concurrent first creations load and register it exactly once.
#include <atomic>
#include <memory>

#include "common/com/object.h"

namespace {

std::atomic<int> registrations{0};

class cCounted : public tarn::com::Object {
 public:
  std::string progId() const override { return "TarnCounted.cCounted"; }
  const tarn::com::MemberTable& memberTable() const override {
    static const tarn::com::MemberTable table =
        tarn::com::MemberTable::Builder<cCounted>()
            .method("Registrations", 0, 0,
                    [](cCounted&, tarn::com::MemberTable::Args) {
                      return tarn::runtime::Variant(std::int32_t{registrations.load()});
                    })
            .build();
    return table;
  }
};

}  // namespace

TARN_COMPONENT_LIBRARY(TarnCounted) {
  ++registrations;
  registry.registerClass("TarnCounted.cCounted", [] { return std::make_shared<cCounted>(); });
}
