// A test suite that shares one kamailio on loopback: started before the
// suite's first test with the options `Derived::kamailioOptions()` gives,
// stopped after its last. `peer_` is null, and `error_` says why, when it
// did not start; the suite's SetUp asserts on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/stack/support/KamailioPeer.h"

namespace stacktest {

template <class Derived>
class KamailioSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    peer_ = KamailioPeer::start(Derived::kamailioOptions(), &error).release();
    error_ = error;
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  static inline KamailioPeer* peer_ = nullptr;
  static inline std::string error_;
};

}  // namespace stacktest
