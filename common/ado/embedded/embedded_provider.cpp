#include "common/ado/embedded/embedded_provider.h"

namespace tarn::ado::embedded {

std::unique_ptr<Session> openDatabase(const std::string& file) {
  throw DatabaseError(code::kUnspecified,
                      "The embedded engine is not available in this build yet; cannot open '" +
                          file + "'.");
}

}  // namespace tarn::ado::embedded
