// The registration of the component library libTarnReports.so: the class registry calls it once
// after loading the library, and a program that links the library directly may call it itself.
#include <memory>

#include "common/com/object.h"
#include "reports/reports.h"

TARN_COMPONENT_LIBRARY(TarnReports) {
  registry.registerClass("TarnReports.Reports",
                         [] { return std::make_shared<tarn::reports::Reports>(); });
}
