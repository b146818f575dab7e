// The main window's actions that need statements of their own: the text of View Policy Criteria
// and the output list of several policies. Failures go to the caller, whose click reports them.
#include "common/runtime/conversions.h"
#include "policy_manager/core/core_support.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

std::string PolicyManager::policyCriteriaText(const std::vector<std::string>& names) {
  auto conn = openConnection();
  std::string text;
  for (const auto& name : names) {
    auto rs = conn->Execute(
        "SELECT STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, POLICYDEF.VALUE"
        " FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID = POLICYDEF.POLICYID"
        " WHERE  NAME = '" +
        runtime::sqlEscape(detail::rtrim(name)) + "'");
    if (!rs->EOF_()) text += detail::trimmedText(*rs, "NAME") + ": \r\n";
    while (!rs->EOF_()) {
      // The criterion as its fixed-width column holds it, trailing blanks included.
      auto value = rs->value("VALUE");
      if (!value.isNull()) text += runtime::toText(value);
      text += "\r\n";
      rs->MoveNext();
    }
    rs->Close();
  }
  detail::passOver([&] { conn->Close(); });
  return text;
}

bool PolicyManager::writePolicyLists(const std::vector<std::string>& names, bool move,
                                     const std::string& listFile) {
  auto conn = openConnection();
  bool anyWritten = false;
  for (const auto& name : names) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->Source = getQuery(detail::rtrim(name));
    rs->ActiveConnection = conn;
    rs->CursorType = ado::adOpenDynamic;
    rs->Open();
    if (WriteData(*rs, move, listFile)) anyWritten = true;
    rs->Close();
  }
  conn->Close();
  return anyWritten;
}

}  // namespace tarn::policy
