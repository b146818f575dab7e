// Small test doubles of the platform's services: a clock that stands still and an identity that
// answers as told. Installed with platform::ScopedClock and platform::ScopedIdentity.
#pragma once

#include "common/runtime/variant.h"
#include "platform/clock.h"
#include "platform/identity.h"

namespace tarn::test {

// A clock that stands still at the time it was given.
class FixedClock final : public platform::Clock {
 public:
  explicit FixedClock(runtime::Date at) : at_(at) {}
  runtime::Date now() const override { return at_; }
  void set(runtime::Date at) { at_ = at; }

 private:
  runtime::Date at_;
};

// An identity that answers as told and counts the calls.
class FakeIdentity final : public platform::Identity {
 public:
  explicit FakeIdentity(bool succeeds = true) : succeeds_(succeeds) {}
  bool revertToSelf() override {
    ++calls_;
    return succeeds_;
  }
  void setSucceeds(bool succeeds) { succeeds_ = succeeds; }
  int calls() const { return calls_; }

 private:
  bool succeeds_;
  int calls_ = 0;
};

}  // namespace tarn::test
