// A library whose registration function fails: creation must fail cleanly and never half-register.
#include <stdexcept>

#include "common/com/object.h"

TARN_COMPONENT_LIBRARY(TarnBadRegister) {
  (void)registry;
  throw std::runtime_error("registration refused");
}
