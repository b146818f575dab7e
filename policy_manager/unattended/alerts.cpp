// Alerts to syslog and mail: the settings from the hive, the message of a run, and SMTP through
// libcurl.
#include "policy_manager/unattended/alerts.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/runtime/conversions.h"
#include "platform/clock.h"
#include "policy_manager/unattended/run_tables.h"

namespace tarn::policy::runs {

namespace {

std::vector<std::string> addressList(const std::string& text) {
  std::vector<std::string> list;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto begin = item.find_first_not_of(' '), end = item.find_last_not_of(' ');
    if (begin != std::string::npos) list.push_back(item.substr(begin, end - begin + 1));
  }
  return list;
}

// A header value with every control character (a line end above all) made a blank.
std::string headerText(const std::string& text) {
  std::string clean = text;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return clean;
}

// The Date header from the platform clock's local time, with this machine's offset from UTC.
std::string dateHeader() {
  static const char* const kDays[] = {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const runtime::Date now = platform::clock().now();
  const auto p = runtime::splitDate(now);
  const auto day = static_cast<long long>(std::floor(now.serial));
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[((day % 7) + 7) % 7], p.day, kMonths[p.month - 1], p.year, p.hour, p.minute,
                p.second, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

// The password from its file, refused when others than its owner may read it.
bool readPassword(const std::string& file, std::string& password, std::string& why) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    why = "the mail password file " + file + " cannot be read: " + std::strerror(errno);
    return false;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    why = "the mail password file " + file + " may be read by others than its owner";
    return false;
  }
  std::ifstream in(file);
  if (!in || !std::getline(in, password)) {
    why = "the mail password file " + file + " cannot be read";
    return false;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

struct Payload {
  std::string text;
  std::size_t sent = 0;
};

std::size_t readPayload(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* payload = static_cast<Payload*>(data);
  const std::size_t room = size * count;
  const std::size_t n = std::min(room, payload->text.size() - payload->sent);
  std::memcpy(buffer, payload->text.data() + payload->sent, n);
  payload->sent += n;
  return n;
}

// The message with CR LF line ends and the dot-stuffing left to libcurl.
std::string messageText(const MailSettings& settings, const std::vector<std::string>& to,
                        const Mail& mail) {
  std::string recipients;
  for (const auto& r : to) recipients += (recipients.empty() ? "" : ", ") + r;
  std::string text = "Date: " + dateHeader() + "\r\nFrom: <" + settings.from +
                     ">\r\nTo: " + recipients + "\r\nSubject: " + headerText(mail.subject) +
                     "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Content-Transfer-Encoding: 8bit\r\n\r\n";
  for (char c : mail.body) {
    if (c == '\n') {
      text += "\r\n";
    } else if (c != '\r') {
      text += c;
    }
  }
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  return text;
}

}  // namespace

MailSettings loadMailSettings(platform::Hive& hive) {
  MailSettings s;
  platform::HiveKey key = 0;
  if (hive.openKey(kAlertsKey, platform::key_access::kQueryValue, &key) !=
      platform::HiveStatus::Success)
    return s;
  platform::KeyCloser closer(hive, key);
  s.server = platform::textValue(hive, key, "MailServer");
  s.from = platform::textValue(hive, key, "MailFrom");
  s.to = addressList(platform::textValue(hive, key, "MailTo"));
  s.user = platform::textValue(hive, key, "MailUser");
  s.passwordFile = platform::textValue(hive, key, "MailPasswordFile");
  if (auto t = runtime::parseNumber(platform::textValue(hive, key, "MailTimeout"));
      t && *t >= 1 && *t <= 600)
    s.timeoutSeconds = static_cast<int>(*t);
  return s;
}

MailSettings loadMailSettings() {
  auto hive = platform::defaultHive();
  return hive ? loadMailSettings(*hive) : MailSettings{};
}

bool isMailAddress(const std::string& address) {
  const auto at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= address.size() ||
      address.find('@', at + 1) != std::string::npos || address.size() > 254)
    return false;
  for (char c : address) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || std::strchr("<>()[]\\,;:\"", c))
      return false;
  }
  return true;
}

std::string sendMail(const MailSettings& settings, const Mail& mail) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const auto& to = mail.to.empty() ? settings.to : mail.to;
  if (settings.server.rfind("smtp://", 0) != 0 && settings.server.rfind("smtps://", 0) != 0)
    return "the mail server \"" + settings.server + "\" is no smtp:// or smtps:// address";
  if (!isMailAddress(settings.from)) return "the sender \"" + settings.from + "\" is no address";
  for (const auto& r : to)
    if (!isMailAddress(r)) return "the recipient \"" + r + "\" is no address";
  if (to.empty()) return "no recipient";

  std::string password;
  if (!settings.user.empty() && !settings.passwordFile.empty()) {
    std::string why;
    if (!readPassword(settings.passwordFile, password, why)) return why;
  }

  CURL* curl = curl_easy_init();
  if (!curl) return "libcurl could not be started";
  Payload payload{messageText(settings, to, mail)};
  curl_slist* recipients = nullptr;
  for (const auto& r : to) recipients = curl_slist_append(recipients, ("<" + r + ">").c_str());
  const std::string from = "<" + settings.from + ">";
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, settings.server.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPayload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(std::min(settings.timeoutSeconds, 10)));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings.timeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // A login goes over TLS only; without one, STARTTLS is used where the server offers it.
  curl_easy_setopt(curl, CURLOPT_USE_SSL,
                   settings.user.empty() ? static_cast<long>(CURLUSESSL_TRY)
                                         : static_cast<long>(CURLUSESSL_ALL));
  if (!settings.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  }
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  std::fill(password.begin(), password.end(), '\0');
  if (result == CURLE_OK) return {};
  return std::string(curl_easy_strerror(result)) + (error[0] ? std::string(": ") + error : "");
}

void journal(bool failure, const std::string& text) {
  ::openlog("tarn-policy", LOG_PID, LOG_USER);
  ::syslog(failure ? LOG_ERR : LOG_WARNING, "%s", headerText(text).c_str());
  ::closelog();
}

bool alertDue(const RunRecord& run) {
  // A run stopped on request (Ctrl-C, the service stopped) was stopped by someone who knows.
  return run.outcome == Outcome::Failed || run.outcome == Outcome::Cap || run.failures > 0;
}

std::string alertSubject(const RunRecord& run) {
  const std::string what =
      run.schedule.empty() ? "policy run" : "schedule \"" + run.schedule + "\"";
  std::string how = run.outcome == Outcome::Failed        ? "failed"
                    : run.outcome == Outcome::Cap         ? "stopped at its cap"
                    : run.outcome == Outcome::Interrupted ? "was interrupted"
                                                          : "ran";
  if (run.failures > 0)
    how += (how == "ran" ? " with " : ", with ") + std::to_string(run.failures) + " failed lines";
  return "Tarn: " + what + " on " + run.host + " " + how;
}

std::string alertBody(const RunRecord& run, const std::vector<std::string>& failures) {
  std::string policies;
  for (const auto& p : run.policies) policies += (policies.empty() ? "" : ", ") + p;
  std::ostringstream text;
  text << "Run " << run.runId << " on " << run.host << " as " << run.account << "\n"
       << "schedule: " << (run.schedule.empty() ? "(by hand)" : run.schedule) << "\n"
       << "policies: " << policies << "\n"
       << "action: " << run.action << "\n"
       << "list: " << run.listFile << " from line " << run.firstLine + 1 << "\n"
       << "started: " << isoText(run.started) << "\n"
       << "ended: " << (run.ended ? isoText(*run.ended) : "-") << "\n"
       << "outcome: " << outcomeText(run.outcome) << (run.message.empty() ? "" : ": ")
       << run.message << "\n"
       << "lines read: " << run.linesRead << ", files done: " << run.filesDone
       << ", bytes done: " << run.bytesDone << ", failed lines: " << run.failures << "\n";
  if (!failures.empty()) {
    text << "\nFailures logged:\n";
    for (const auto& f : failures) text << "  " << f << "\n";
  }
  return text.str();
}

std::string sendAlert(const RunRecord& run, const std::vector<std::string>& failures,
                      const MailSettings& settings) {
  const std::string subject = alertSubject(run);
  journal(run.outcome == Outcome::Failed,
          subject + " (run " + run.runId + ": " + outcomeText(run.outcome) +
              (run.message.empty() ? "" : ", " + run.message) + ")");
  if (!settings.configured()) return "journal";
  const std::string failed = sendMail(settings, {{}, subject, alertBody(run, failures)});
  if (!failed.empty()) {
    journal(true, "the alert of run " + run.runId + " could not be mailed: " + failed);
    return "journal; mail failed: " + failed;
  }
  std::string to;
  for (const auto& r : settings.to) to += (to.empty() ? "" : ", ") + r;
  return "journal; mailed to " + to;
}

}  // namespace tarn::policy::runs
