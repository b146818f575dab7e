// libFerrow.so: registers Ferrow's one class with the component loader.
#include "import/ferrow.h"

TARN_COMPONENT_LIBRARY(Ferrow) {
  registry.registerClass("Ferrow.cInterface",
                         [] { return std::make_shared<tarn::ferrow::cInterface>(); });
}
