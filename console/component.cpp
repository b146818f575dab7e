// The registration of the component library libTarnSynchronize.so: the class registry calls it
// once after loading the library, and a program that links the library directly may call it too.
#include <memory>

#include "common/com/object.h"
#include "console/c_security.h"
#include "console/c_synchronize.h"

TARN_COMPONENT_LIBRARY(TarnSynchronize) {
  registry.registerClass("TarnSynchronize.cSynchronize",
                         [] { return std::make_shared<tarn::console::cSynchronize>(); });
  registry.registerClass("TarnSynchronize.cSecurity",
                         [] { return std::make_shared<tarn::console::cSecurity>(); });
}
