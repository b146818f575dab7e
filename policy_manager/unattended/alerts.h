// Alerts of unattended runs: a run that failed, stopped at a cap or left failed lines sends one
// message, to syslog (the journal under systemd) always, and by mail when the hive names a mail
// server and recipients. Mail goes through libcurl's SMTP client; a server that does not answer
// costs at most the timeout and is said in the run's record.
// Also the plain mail sending the owner notices use. Safe from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/hive.h"
#include "policy_manager/unattended/run_history.h"

namespace tarn::policy::runs {

// The mail settings, values under the hive key "Software\Corvane\Tarn\Alerts":
//   MailServer        smtp://host[:port] or smtps://host[:port]; empty: no mail
//   MailFrom          the sender's address
//   MailTo            the recipients, separated by commas
//   MailUser          the login, when the server wants one
//   MailPasswordFile  a file holding the password on its first line, readable by its owner
//                     alone; the password itself is kept nowhere else and never shown
//   MailTimeout       seconds a mail may take (default 20)
// A login is only ever sent over TLS (smtps://, or STARTTLS, which is then required).
inline constexpr const char* kAlertsKey = "Software\\Corvane\\Tarn\\Alerts";
struct MailSettings {
  std::string server, from, user, passwordFile;
  std::vector<std::string> to;
  int timeoutSeconds = 20;
  bool configured() const { return !server.empty() && !to.empty(); }
};
MailSettings loadMailSettings(platform::Hive& hive);
MailSettings loadMailSettings();

// Whether an address is one this program mails: local@domain, no blanks, no angle brackets, no
// line ends, nothing a mail header could be led astray by.
bool isMailAddress(const std::string& address);

struct Mail {
  std::vector<std::string> to;  // empty: the settings' recipients
  std::string subject;
  std::string body;  // plain text; LF line ends
};

// Sends the mail; "" when the server took it, else why not (never holding the password).
std::string sendMail(const MailSettings& settings, const Mail& mail);

// One line to syslog under the name tarn-policy (the journal keeps it under systemd).
void journal(bool failure, const std::string& text);

// Whether the run calls for an alert, and its text.
bool alertDue(const RunRecord& run);
std::string alertSubject(const RunRecord& run);
std::string alertBody(const RunRecord& run, const std::vector<std::string>& failures);

// Sends the run's alert: the journal always, mail when configured. Returns what the run's record
// says of it ("journal", "journal; mailed to a@b", "journal; mail failed: ...").
std::string sendAlert(const RunRecord& run, const std::vector<std::string>& failures,
                      const MailSettings& settings);

}  // namespace tarn::policy::runs
