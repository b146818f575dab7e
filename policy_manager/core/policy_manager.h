// The policy manager's work without its windows: the start-up checks and the policy list, the
// policy store, the criteria and the query of a policy, the output list and the moves, restores
// and deletions that work from it, and the program's log. The Qt windows call it; tests drive it
// with a scripted or embedded database, a recording Prompter and a fault-injecting file system.
// Used from one thread at a time; every operation opens and closes its own connection. The windows
// run the long passes on a worker thread while the user-interface thread waits for them, so the
// Prompter and the PassObserver may then be called on that worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ado/ado.h"
#include "common/runtime/error.h"
#include "platform/filesystem.h"
#include "policy_manager/core/prompter.h"
#include "policy_manager/core/views.h"

namespace tarn::policy {

// How a criterion's value is written into it.
enum class ValueForm { TextLiteral, Extension, Bytes };

struct FieldDefinition {
  const char* name;    // the entry of cboField
  const char* column;  // the column expression that begins the criterion
  ValueForm form;
  const char* hint;  // the tooltip of txtValue; empty for none
};

// The fields in the order of cboField, and the operator texts in the order of cboOperator.
const std::vector<FieldDefinition>& fieldDefinitions();
const std::vector<std::string>& operatorTexts();
// The hint for a field's entry ("" for an unknown one).
std::string fieldHint(std::string_view field);

// One criterion from a field, an operator text and the value as typed. Raises 13 "Type mismatch"
// for a Size value that is not a number, 5 for a field not in the list.
std::string buildCriterion(std::string_view field, std::string_view operatorText,
                           std::string_view value);

// The SELECT list and FROM clause of a policy's query.
std::string BuildSelectClause(const std::string& destination, bool preserveHierarchy);

// Splits a list line into source and destination (without their enclosing quotes). False when the
// line cannot be split.
bool splitListLine(std::string_view line, std::string& source, std::string& destination);

// How far a pass over a list has come. Lines counts every line read, handled or failed; files
// and bytes count what was moved, restored or deleted completely.
struct PassProgress {
  std::int64_t lines = 0;
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
};

// Told of a running pass's progress after each line, on the thread that runs the pass, once the
// line is final (copies are made durable a batch at a time, so lines are told of in bursts). The
// windows show it in the status area, tarn-policy on the terminal; it must return quickly.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // Once a pass has its list open, before it handles the first line.
  virtual void passBegins() {}
  virtual void passProgress(const PassProgress& progress) = 0;
};

// Asked before each line of a pass is read, with what the pass has taken in hand so far (lines
// read; files and bytes of the lines that were not refused, final or still in the batch): true
// ends the pass there, at a line boundary, as a list that ended there would, once the lines in
// hand are final and logged. The lines after it are not read. A signal's flag, a cap on files or
// bytes and the end of a time window all stop a pass this way. It must return quickly.
using PassStopCheck = std::function<bool(const PassProgress& inHand)>;

struct PolicyManagerSettings {
  std::string connectionString = "DSN=VELMTARN";
  // The log file; empty: defaultLogPath().
  std::string logPath;
};

// The hive key of the policy manager's own settings, and the value that names its log.
inline constexpr const char* kPolicyManagerKey = "Software\\Corvane\\Tarn\\Pallix";
inline constexpr const char* kLogFileValue = "LogFile";
// The log both programs write unless told otherwise: the text value LogFile under
// kPolicyManagerKey in the machine's hive (a relative name is taken from the program's folder),
// else Pallix.log in the folder of the running program.
std::string defaultLogPath();

class PolicyManager {
 public:
  PolicyManager(Prompter& prompter, std::shared_ptr<platform::FileOperations> files,
                PolicyManagerSettings settings = {});

  // ---- start-up and the policy list ----
  // The main window's load: SetUp, then ShowDefinitions. The window itself then picks its first
  // action. Throws ProgramEnd when a start-up failure ends the program.
  void loadMainWindow(PolicyListView& list);
  void SetUp();
  void CheckForTable();
  void ShowDefinitions(PolicyListView& list);
  void WriteLog(const std::string& text);

  // ---- the log's runs ----
  // Starts a run (a command of tarn-policy, an action of the windows). Its first entry is preceded
  // by a line of its own, "# run TIME on HOST by ACCOUNT: COMMAND", so a run that logs nothing
  // leaves the log as it was; a log that cannot be written is told of once in a run, not once per
  // entry. Without a call the core's whole life is one run, without the line.
  void beginLogRun(const std::string& command);
  // Ends it: "# end TIME: SUMMARY", when the run wrote its start line.
  void endLogRun(const std::string& summary);
  // The entries of the current run that could not be written.
  std::int64_t logEntriesLost() const { return logEntriesLost_; }

  // ---- policy store ----
  bool savePolicy(const std::vector<std::string>& criteria, const std::string& name,
                  const std::string& destination, bool preserveHierarchy);
  bool deletePolicy(const std::string& name);
  void populateMe(PolicyEditorView& editor);

  // ---- criteria and query ----
  void populateFieldList(ChoiceListView& list);
  void AddOperators(ChoiceListView& list);
  // The Click of the editor's "&Add" button.
  void cmdAdd_Click(PolicyEditorView& editor);
  std::string getQuery(const std::string& name);
  std::string BuildSQLStatement(const std::vector<std::string>& criteria);

  // ---- output list and file passes ----
  bool WriteData(ado::Recordset& rs, bool move, const std::string& listFile);
  bool MoveExisting(const std::string& listFile);
  bool undoMove(const std::string& listFile);
  bool DeleteExisting(const std::string& listFile);
  void createDirPath(const std::string& folderPath);

  // Removes the hidden temporary files that killed passes left in the folders of a list's sources
  // and destinations (a pass writing into a folder does this by itself). Returns how many were
  // removed; -1 after reporting a list that cannot be read.
  std::int64_t removeStaleTemporaries(const std::string& listFile);

  // The most copies a move or undo pass makes durable together (default 16384; also bounded by
  // 256 MiB and 5 seconds): each batch costs a flush of its whole file system, which on a busy
  // one waits for everybody's writes. The progress a pass reports moves on a batch at a time.
  void setPassBatchFiles(std::size_t files) { passBatchFiles_ = files == 0 ? 1 : files; }

  // How many files a move, undo or delete pass has in flight at once (copied, published,
  // removed side by side; the log, the count and the progress stay in the list's order). 0, the
  // default, chooses from the machine and the file systems the pass works on; 1 handles one
  // file after the other.
  void setPassJobs(std::size_t jobs) { passJobs_ = jobs; }
  std::size_t passJobs() const { return passJobs_; }

  // How fast the passes may go: bytes written per second (moves and undos) and files per second
  // (every pass, deletes too), each held from the pass's start to within a tenth of a second's
  // worth; 0 for either is no limit, the default. A pass past its limit waits before its next
  // line or in its copies; a stop ends the waiting, and the files in flight then finish at
  // full speed.
  void setPassThrottle(std::uint64_t maxBytesPerSecond, double maxFilesPerSecond) {
    passMaxBytesPerSecond_ = maxBytesPerSecond;
    passMaxFilesPerSecond_ = maxFilesPerSecond > 0 ? maxFilesPerSecond : 0;
  }
  std::uint64_t passMaxBytesPerSecond() const { return passMaxBytesPerSecond_; }
  double passMaxFilesPerSecond() const { return passMaxFilesPerSecond_; }

  // Who hears of the progress of the passes; null for nobody. Not owned.
  void setPassObserver(PassObserver* observer) { observer_ = observer; }

  // What ends a pass early at a line boundary; empty: nothing does.
  // `weighsBytes`: the check weighs the bytes in hand, which a delete pass with several files in
  // flight then counts as each line is taken (its file's size looked at first); without it a
  // deletion's bytes count once it is made. (A move or undo counts them as each line is taken.)
  void setPassStopCheck(PassStopCheck check, bool weighsBytes = false) {
    stopCheck_ = std::move(check);
    stopWeighsBytes_ = stopCheck_ && weighsBytes;
  }
  // Whether a stop was asked for from outside the pass (a signal's flag), for a throttled pass's
  // waits: asked from any thread of the pass every 50 ms while one waits, so that a copy paced
  // down ends its waiting at once, and the files in flight finish at full speed. It must be
  // quick and safe on any thread; the stop check still decides where the pass ends (it should
  // say true too once this does). Empty: the waits in the copies end only with the pass.
  void setPassInterrupt(std::function<bool()> asked) { passInterrupt_ = std::move(asked); }
  // Whether the last pass ended at its stop check rather than at the end of its list.
  bool passStopped() const { return passStopped_; }
  // The lines of its list the last pass read (handled, failed or ending it).
  std::int64_t passLinesRead() const { return passLinesRead_; }
  // The line that cannot be split at which the last pass ended while more lines followed it
  // in the list as the pass read it (the lines after it were not handled); 0 when none did.
  std::int64_t passEndedEarlyAt() const { return passEndedEarlyAt_; }

  // The files handled completely by the last pass that ended normally.
  std::int64_t filesProcessed() const { return filesProcessed_; }
  // Its text for the main window's messages: the whole number, never an exponent.
  std::string filesProcessedText() const { return std::to_string(filesProcessed_); }

  // The common failure box (number, " : ", description) for the windows' own handlers.
  void reportFailure(const runtime::RuntimeError& e, const std::string& title) { report(e, title); }

  // A new open connection on the program's data source, for the main window's own statements
  // (viewing criteria, opening a policy's query). The caller closes it.
  std::shared_ptr<ado::Connection> openConnection();
  const std::string& connectionString() const { return connectionString_; }

  const std::string& logPath() const { return logPath_; }
  Prompter& prompter() { return prompter_; }
  platform::FileOperations& files() { return *files_; }

 private:
  enum class Pass { Move, Undo, Delete };
  class TargetGuard;
  class ListPass;
  bool runPass(const std::string& listFile, Pass pass);
  // The files a pass has in flight: the setting, or chosen from the file systems of the roots.
  std::size_t passJobsFor(Pass pass) const;
  void report(const runtime::RuntimeError& e, const std::string& title,
              std::string_view separator = " : ");

  MaskedPrompter prompter_;
  std::shared_ptr<platform::FileOperations> files_;
  std::string connectionString_;
  std::string logPath_;
  std::string logRunStart_;  // the current run's start line, until it is written
  bool logRunStarted_ = false;
  bool logFailureTold_ = false;
  std::int64_t logEntriesLost_ = 0;
  std::int64_t filesProcessed_ = 0;
  PassObserver* observer_ = nullptr;
  PassStopCheck stopCheck_;
  bool stopWeighsBytes_ = false;
  bool passStopped_ = false;
  std::int64_t passLinesRead_ = 0;
  std::int64_t passEndedEarlyAt_ = 0;
  std::size_t passBatchFiles_ = 16384;
  std::size_t passJobs_ = 0;
  std::uint64_t passMaxBytesPerSecond_ = 0;
  double passMaxFilesPerSecond_ = 0;
  std::function<bool()> passInterrupt_;
  // While a pass holds a line's log entries and messages back until the line is done (so that
  // they keep the list's order when copies are made durable in batches), where they go.
  std::vector<std::function<void()>>* deferred_ = nullptr;
};

}  // namespace tarn::policy
