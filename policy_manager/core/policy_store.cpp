// The policy store: saving, deleting and loading a policy in STORAGEPOLICY and POLICYDEF.
#include "common/runtime/conversions.h"
#include "policy_manager/core/core_support.h"
#include "policy_manager/core/policy_manager.h"

namespace tarn::policy {

using runtime::RuntimeError;
using runtime::sqlEscape;

// Looks the name up first: a row found gives the identity to update, while no row means an insert
// whose ID is then read back. The policy row and its criteria are written in one transaction, so a
// failure between them leaves the stored policy as it was. A RuntimeError is reported here and
// answered with false.
bool PolicyManager::savePolicy(const std::vector<std::string>& criteria, const std::string& name,
                               const std::string& destination, bool preserveHierarchy) {
  const std::string quotedName = sqlEscape(name);
  const std::string quotedDestination = sqlEscape(destination);
  const std::string flag = preserveHierarchy ? "1" : "0";
  std::shared_ptr<ado::Connection> conn;
  bool inTransaction = false;
  try {
    conn = openConnection();
    std::string identity;
    {
      auto rs = conn->Execute("SELECT * FROM STORAGEPOLICY WHERE NAME = '" + quotedName + "'");
      if (!rs->EOF_()) identity = detail::identityText(rs);
      rs->Close();
    }
    // identityText gives "0x" plus twenty digits or throws, so an empty identity can only mean
    // that the lookup found no row.
    const bool isNew = identity.empty();

    conn->BeginTrans();
    inTransaction = true;
    if (isNew) {
      conn->Execute(
          "INSERT INTO STORAGEPOLICY (ID, NAME, DESTINATION, PRESERVEHIERARCHY) VALUES (NewID(), "
          "'" +
              quotedName + "', '" + quotedDestination + "', " + flag + ")",
          nullptr, ado::adExecuteNoRecords);
      // NewID() runs in the database, so the ID has to be read back. The same connection sees its
      // own uncommitted insert.
      auto rs = conn->Execute("SELECT ID FROM STORAGEPOLICY WHERE NAME = '" + quotedName + "'");
      identity = detail::identityText(rs);
      rs->Close();
    } else {
      conn->Execute("UPDATE STORAGEPOLICY SET NAME = '" + quotedName + "', " + " DESTINATION = '" +
                        quotedDestination + "', " + " PRESERVEHIERARCHY = " + flag +
                        " WHERE ID = " + identity,
                    nullptr, ado::adExecuteNoRecords);
    }
    // Criteria are replaced as a whole: saving three over five leaves three. The identity stands
    // without quotes because 0x and hexadecimal digits form a binary literal.
    conn->Execute("DELETE FROM POLICYDEF WHERE POLICYID = " + identity, nullptr,
                  ado::adExecuteNoRecords);
    for (const auto& criterion : criteria) {
      conn->Execute("INSERT INTO POLICYDEF (POLICYID, VALUE) VALUES(" + identity + ", '" +
                        sqlEscape(criterion) + "')",
                    nullptr, ado::adExecuteNoRecords);
    }
    conn->CommitTrans();
    inTransaction = false;
    conn->Close();
    return true;
  } catch (const RuntimeError& e) {
    report(e, "savePolicy function", "  : ");
    // Roll back only between BeginTrans and CommitTrans. passOver keeps a second failure during
    // the clean-up from leaving this handler.
    if (inTransaction) runtime::passOver([&] { conn->RollbackTrans(); });
    if (conn) runtime::passOver([&] { conn->Close(); });
    return false;
  }
}

bool PolicyManager::deletePolicy(const std::string& name) {
  // The name is quoted like every other literal: a policy called O'Brien must be deletable, and
  // no name may change what the statement does.
  const std::string quotedName = sqlEscape(name);
  std::shared_ptr<ado::Connection> conn;
  bool inTransaction = false;
  try {
    conn = openConnection();
    std::string identity;
    {
      auto rs = conn->Execute("SELECT ID FROM STORAGEPOLICY WHERE NAME = '" + quotedName + "'");
      if (!rs->EOF_()) identity = detail::identityText(rs);
      rs->Close();
    }
    conn->BeginTrans();
    inTransaction = true;
    // POLICYDEF declares no foreign key, so nothing in the schema removes the criteria along with
    // their policy. Both deletions share the transaction, which prevents criteria without a
    // policy.
    conn->Execute("DELETE FROM POLICYDEF WHERE POLICYID = " + identity, nullptr,
                  ado::adExecuteNoRecords);
    conn->Execute(
        "DELETE FROM STORAGEPOLICY WHERE NAME = '" + quotedName + "' AND ID = " + identity, nullptr,
        ado::adExecuteNoRecords);
    conn->CommitTrans();
    inTransaction = false;
    // The deletion is already committed here, so a failing Close must not turn the result into
    // false.
    runtime::passOver([&] { conn->Close(); });
    return true;
  } catch (const RuntimeError& e) {
    report(e, "deletePolicy function, frmMain");
    if (inTransaction) runtime::passOver([&] { conn->RollbackTrans(); });
    if (conn) runtime::passOver([&] { conn->Close(); });
    return false;
  }
}

// Fills the editor from the joined rows, one per criterion, each repeating the policy's own
// columns. With an empty name the editor is left untouched.
void PolicyManager::populateMe(PolicyEditorView& editor) {
  auto& criteria = editor.criteria();
  const std::string name = editor.policyName();
  if (name.empty()) return;
  std::shared_ptr<ado::Connection> conn;
  try {
    conn = openConnection();
    auto rs = conn->Execute(
        "SELECT POLICYDEF.VALUE, STORAGEPOLICY.NAME, STORAGEPOLICY.DESTINATION, "
        "STORAGEPOLICY.PRESERVEHIERARCHY"
        " FROM STORAGEPOLICY INNER JOIN POLICYDEF ON STORAGEPOLICY.ID = POLICYDEF.POLICYID"
        " WHERE STORAGEPOLICY.NAME = '" +
        sqlEscape(name) + "'");
    // Read from the first row; a policy without criteria has none, and this fails with 3021.
    editor.setPreserveHierarchy(runtime::toBool(rs->value("PRESERVEHIERARCHY")));
    // This and the flag must be read before the loop, which moves past the last row.
    editor.setDestinationText(detail::trimmedText(*rs, "DESTINATION"));
    editor.setNameText(name);
    while (!rs->EOF_()) {
      criteria.push_back(detail::trimmedText(*rs, "VALUE"));
      rs->MoveNext();
    }
    for (const auto& criterion : criteria) editor.addCriterionEntry(criterion);
    runtime::passOver([&] { rs->Close(); });
    runtime::passOver([&] { conn->Close(); });
    // A freshly loaded policy has nothing to save; cmdAdd_Click enables saving again.
    editor.setSaveEnabled(false);
  } catch (const RuntimeError& e) {
    report(e, "populateMe subroutine, frmEdit");
    if (conn) runtime::passOver([&] { conn->Close(); });
  }
}

}  // namespace tarn::policy
