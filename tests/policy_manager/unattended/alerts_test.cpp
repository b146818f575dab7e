// Alerts mailed to a real SMTP server (Python's aiosmtpd, started by the test, storing what it
// takes in a maildir): a run that leaves failed lines mails one message and its record says so;
// a server that does not answer costs the mail, not the run; a header cannot be led astray; a
// password file others may read is refused without its content shown.
#include "policy_manager/unattended/alerts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "policy_manager/cli/policy_cli.h"
#include "policy_manager/unattended/run_history.h"
#include "policy_manager/unattended/scheduler.h"
#include "policy_manager/unattended/schedules.h"
#include "tests/policy_manager/core/end_to_end_fixture.h"
#include "tests/support/doubles.h"
#include "tests/support/hive_values.h"
#include "tests/support/memory_hive.h"

namespace tarn::policy::runs {
namespace {

// A port nobody listens on just now.
int freePort() {
  // The port is left at zero, so bind has the kernel pick a free one and getsockname reads it
  // back. The socket is closed before returning, so the number is a likely free port and no
  // reservation.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(s);
  return ntohs(address.sin_port);
}

// One connection attempt, closed again at once. It serves both the wait for the server's start and
// running().
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// aiosmtpd on a port of the loopback, delivering into a maildir.
class SmtpServer {
 public:
  explicit SmtpServer(const std::string& maildir) : maildir_(maildir), port_(freePort()) {
    // messages() iterates "new", and directory_iterator throws on a missing directory, so the
    // maildir's folders must be there before the first delivery.
    for (const char* sub : {"tmp", "new", "cur"})
      std::filesystem::create_directories(maildir + "/" + sub);
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    pid_ = ::fork();
    // execl returns only when it fails. _exit then ends the child without running the test
    // program's exit handlers or destructors a second time.
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
              "aiosmtpd.handlers.Mailbox", maildir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // At most 200 tries 50 ms apart, so about ten seconds. The constructor then returns whether or
    // not the server answers; running() tells which.
    for (int i = 0; i < 200 && !accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SmtpServer() {
    // pid_ is -1 when fork failed, and kill(-1) would signal every process the user may signal.
    // Waiting after the signal reaps the child, so the server is gone before the next test starts
    // its own.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return accepts(port_); }
  // The messages delivered so far.
  std::vector<std::string> messages() const {
    // The order is the directory's and not that of delivery, so the tests index into the result
    // only after checking that it holds one message.
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(maildir_ + "/new"))
      all.push_back(test::readFile(e.path().string()));
    return all;
  }

 private:
  std::string maildir_;
  int port_;
  pid_t pid_ = -1;
};

class AlertsTest : public testing::EndToEndTest {
 protected:
  // The checks here are EXPECT and not ASSERT, since a fatal assertion returns from its function
  // and cannot be used in a constructor.
  AlertsTest() {
    core.CheckForTable();
    catalogue();
    EXPECT_TRUE(core.savePolicy(
        {buildCriterion("Owner", " = ", "O'Brien"), buildCriterion("Partition", " = ", "D:")},
        "Mine", "E:\\Archive", true));
    std::filesystem::create_directories(tmp.file("lists"));
  }

  // A command run afterwards sees these values, so a test can call this midway, as the owner
  // notices test does after its first refusal.
  void mailTo(const std::string& server, const std::string& extra = "") {
    test::putRaw(*hive, kAlertsKey, "MailServer", platform::ValueKind::Sz, server);
    test::putRaw(*hive, kAlertsKey, "MailFrom", platform::ValueKind::Sz, "tarn@example.com");
    test::putRaw(*hive, kAlertsKey, "MailTo", platform::ValueKind::Sz,
                 "ops@example.com, store@example.com" + extra);
    test::putRaw(*hive, kAlertsKey, "MailTimeout", platform::ValueKind::Sz, "5");
  }

  // Runs the command line in this process. *out is replaced on each call and holds standard output
  // followed by standard error, so a refusal stands first only if nothing was printed before it.
  int tarnPolicy(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::ostringstream o, e;
    cli::Environment env{o, e, false, tmp.file("Pallix.log"), files};
    const int status = cli::run(args, env);
    if (out) *out = o.str() + e.str();
    return status;
  }

  // The hive must be declared before scopedHive: members are built in declaration order and
  // destroyed in reverse, so it is there for as long as it is installed.
  std::shared_ptr<test::MemoryHive> hive = std::make_shared<test::MemoryHive>();
  platform::ScopedHive scopedHive{hive};
  // Drive and UNC paths of the policies resolve below the test's own directory: "E:\Archive" lies
  // under "drives/E".
  std::shared_ptr<platform::FileOperations> files = std::make_shared<platform::FileOperations>(
      platform::linuxFileSystem(), platform::PathRoots{tmp.file("unc"), tmp.file("drives")});
};

TEST_F(AlertsTest, ARunWithAFailedLineMailsOneAlertAndItsRecordSaysSo) {
  SmtpServer smtp(tmp.file("maildir"));
  ASSERT_TRUE(smtp.running());
  mailTo(smtp.url());
  // The catalogue still lists README, so its line is selected and then fails: four lines read,
  // three files done, one failed.
  std::filesystem::remove(src("logs/README"));
  std::string out;
  EXPECT_EQ(tarnPolicy({"run", "Mine", "--list", tmp.file("lists/a.txt")}, &out),
            cli::kSomeFilesFailed)
      << out;
  const auto runs = RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].alert, "journal; mailed to ops@example.com, store@example.com");

  const auto mails = smtp.messages();
  ASSERT_EQ(mails.size(), 1u);
  const std::string& mail = mails[0];
  EXPECT_NE(
      mail.find("Subject: Tarn: policy run on " + runs[0].host + " ran with 1 failed lines\n"),
      std::string::npos)
      << mail;
  EXPECT_NE(mail.find("From: <tarn@example.com>"), std::string::npos);
  EXPECT_NE(mail.find("To: ops@example.com, store@example.com"), std::string::npos);
  // The To header is text the sender writes; X-RcptTo is added by aiosmtpd from the envelope, so
  // it shows whom the message was really addressed to.
  EXPECT_NE(mail.find("X-RcptTo: ops@example.com, store@example.com"), std::string::npos) << mail;
  // The 41 bytes are the three files that moved: "content of app" (14), "content of c" (12) and
  // "content of huge" (15). README's bytes do not count.
  EXPECT_NE(mail.find("lines read: 4, files done: 3, bytes done: 41, failed lines: 1"),
            std::string::npos)
      << mail;
  EXPECT_NE(mail.find("  53 : "), std::string::npos);

  // A run without failures sends nothing.
  std::filesystem::remove(tmp.file("lists/a.txt"));
  test::writeFile(src("logs/README"), "back");
  // A fresh list selects all four files again, and the cap of 9 is never reached. README is found
  // this time, the other three are not, so this run alerts too and the maildir comes to hold two
  // messages.
  EXPECT_EQ(tarnPolicy({"run", "Mine", "--list", tmp.file("lists/b.txt"), "--max-files", "9"}),
            cli::kSomeFilesFailed);  // the three moved before are missing now
  EXPECT_EQ(smtp.messages().size(), 2u);
}

TEST_F(AlertsTest, AServerThatDoesNotAnswerCostsTheMailNotTheRun) {
  // Nothing listens on this port, so the connection is refused at once and the test need not sit
  // out a timeout.
  mailTo("smtp://127.0.0.1:" + std::to_string(freePort()));
  // Being stopped by the cap is enough to raise an alert: no file is missing here, yet the record
  // below shows that a mail was tried.
  EXPECT_EQ(tarnPolicy({"run", "Mine", "--list", tmp.file("lists/a.txt"), "--max-files", "1"}),
            cli::kStoppedEarly);
  const auto runs = RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, Outcome::Cap);
  EXPECT_EQ(runs[0].filesDone, 1);
  // The comparison ends after "Could", which leaves the rest of the error's wording free.
  EXPECT_EQ(runs[0].alert.substr(0, 27), "journal; mail failed: Could") << runs[0].alert;
}

TEST_F(AlertsTest, AHeaderTakesNoLineEndsAndABadAddressIsRefusedBeforeAnythingIsSent) {
  SmtpServer smtp(tmp.file("maildir"));
  MailSettings settings;
  settings.server = smtp.url();
  settings.from = "tarn@example.com";
  settings.to = {"ops@example.com"};
  // The message names no recipients of its own, so those of the settings are used. An empty string
  // returned means the mail was accepted.
  EXPECT_EQ(sendMail(settings, {{}, "Policy \"a\r\nBcc: x@evil.example\"", "line 1\n.\nline 3"}),
            "");
  const auto mails = smtp.messages();
  ASSERT_EQ(mails.size(), 1u);
  // The carriage return and the line feed each become a space, hence the two spaces before "Bcc",
  // which stays part of the subject.
  EXPECT_NE(mails[0].find("Subject: Policy \"a  Bcc: x@evil.example\"\n"), std::string::npos)
      << mails[0];
  EXPECT_EQ(mails[0].find("\nBcc:"), std::string::npos);
  EXPECT_NE(mails[0].find("line 1\n.\nline 3"), std::string::npos) << mails[0];

  // This recipient would close the angle bracket and add a RCPT command of its own. The refusal
  // quotes it unchanged, and the count below shows that nothing was sent.
  EXPECT_EQ(sendMail(settings, {{"ops@example.com>\r\nRCPT TO:<x@evil.example"}, "s", "b"}),
            "the recipient \"ops@example.com>\r\nRCPT TO:<x@evil.example\" is no address");
  EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(AlertsTest, APasswordFileOthersMayReadIsRefusedAndItsContentNeverShown) {
  SmtpServer smtp(tmp.file("maildir"));
  const std::string secret = tmp.file("mail-password");
  test::writeFile(secret, "hunter2-secret\n");
  ::chmod(secret.c_str(), 0644);
  MailSettings settings;
  settings.server = smtp.url();
  settings.from = "tarn@example.com";
  settings.to = {"ops@example.com"};
  settings.user = "tarn";
  settings.passwordFile = secret;
  const std::string refused = sendMail(settings, {{}, "s", "b"});
  // The refusal gives the file's path, which the maintainer needs, and nothing of what the file
  // holds.
  EXPECT_EQ(refused, "the mail password file " + secret + " may be read by others than its owner");
  // Readable by its owner alone, the login still needs TLS, which this server does not offer.
  ::chmod(secret.c_str(), 0600);
  const std::string noTls = sendMail(settings, {{}, "s", "b"});
  EXPECT_NE(noTls, "");
  // Searching for the start of the password also catches a message that shows just part of it.
  EXPECT_EQ(noTls.find("hunter2"), std::string::npos);
  EXPECT_TRUE(smtp.messages().empty());
}

TEST_F(AlertsTest, OwnersHearOnceOfTheirFilesAndOnlyFilesAnnouncedLongEnoughAgoAreActedOn) {
  SmtpServer smtp(tmp.file("maildir"));
  std::string out;
  // Notices that could not be sent would announce nothing, so the schedule would never act.
  const std::vector<std::string> add = {"schedule", "add",     "tidy",
                                        "--policy", "All D",   "--action",
                                        "move",     "--lists", tmp.file("lists"),
                                        "--every",  "1h",      "--notify-owners",
                                        "3"};
  // Unlike "Mine", this policy names no owner, so it also selects theirs.log, whose owner "Other"
  // gets no address in this test.
  ASSERT_TRUE(
      core.savePolicy({buildCriterion("Partition", " = ", "D:")}, "All D", "E:\\Archive", true));
  // The same command is tried three times, and each refusal names the next thing missing: the mail
  // server, the owners' addresses, then a line of the address file that cannot be read.
  EXPECT_EQ(tarnPolicy(add, &out), cli::kBadCommandLine);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "tarn-policy: --notify-owners needs a mail server: MailServer and MailFrom under "
            "Software\\Corvane\\Tarn\\Alerts in the hive");
  mailTo(smtp.url());
  EXPECT_EQ(tarnPolicy(add, &out), cli::kBadCommandLine);
  EXPECT_NE(out.find("--notify-owners needs the owners' addresses"), std::string::npos) << out;
  // The second line has an owner but no address, and the refusal must point at it by number.
  test::writeFile(tmp.file("owners"), "O'Brien obrien@example.com\nnobody\n");
  test::putRaw(*hive, kAlertsKey, "OwnerAddresses", platform::ValueKind::Sz, tmp.file("owners"));
  EXPECT_EQ(tarnPolicy(add, &out), cli::kBadCommandLine);
  EXPECT_NE(out.find("line 2 of \"" + tmp.file("owners") + "\" is no \"OWNER address\""),
            std::string::npos)
      << out;
  // The refused commands need not have made the tables, so they are made here for list() to have
  // something to read.
  RunStore("DSN=VELMTARN").ensureTables();
  EXPECT_TRUE(ScheduleStore("DSN=VELMTARN").list().empty());

  // A comment line and more than one space between owner and address are both accepted.
  test::writeFile(tmp.file("owners"), "# who hears of their files\nO'Brien  obrien@example.com\n");
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 10, 0, 0}));
  platform::ScopedClock fixed(clock);
  ASSERT_EQ(tarnPolicy({"schedule", "add", "tidy", "--policy", "All D", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h", "--notify-owners", "3"},
                       &out),
            0)
      << out;

  // The first turn only announces. Three days from 2027-01-04 10:00:00 give the 2027-01-07
  // 10:00:00 that the digest promises.
  EXPECT_EQ(tarnPolicy({"due"}, &out), 0) << out;
  auto mails = smtp.messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("X-RcptTo: obrien@example.com"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Subject: Tarn: 4 of your files will be moved or removed by \"tidy\""),
            std::string::npos);
  EXPECT_NE(mails[0].find("no sooner than 2027-01-07 10:00:00"), std::string::npos) << mails[0];
  // Dated by the platform clock, as everything else the runs stamp.
  EXPECT_NE(mails[0].find("Date: Mon, 04 Jan 2027 10:00:00 "), std::string::npos) << mails[0];
  // The digest counts by folder: app.log, README and huge.log are in logs, while the fourth file,
  // c.log, is in "x,y".
  EXPECT_NE(mails[0].find("  \\\\FS01\\D$\\logs\\  3 files,"), std::string::npos) << mails[0];
  auto runs = RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].message,
            "notices: 1 digests sent for 4 files, 0 files announced long enough ago; owners "
            "without an address: Other; nothing to do");
  EXPECT_TRUE(test::exists(src("logs/app.log")));

  // A day later: nothing is sent twice and nothing is moved yet.
  clock.set(runtime::makeDate({2027, 1, 5, 10, 0, 0}));
  EXPECT_EQ(tarnPolicy({"due"}, &out), 0) << out;
  EXPECT_EQ(smtp.messages().size(), 1u);
  EXPECT_TRUE(test::exists(src("logs/app.log")));

  // Three days after the notice O'Brien's files go; the file of the owner without an address
  // was never announced and stays.
  clock.set(runtime::makeDate({2027, 1, 7, 10, 0, 0}));
  // The clock stands at exactly three days after the notice, so the limit itself already counts as
  // long enough.
  EXPECT_EQ(tarnPolicy({"due"}, &out), 0) << out;
  EXPECT_EQ(smtp.messages().size(), 1u);
  for (const char* f : {"logs/app.log", "logs/README", "x,y/c.log", "logs/huge.log"}) {
    EXPECT_FALSE(test::exists(src(f))) << f;
    EXPECT_TRUE(test::exists(dst(f))) << f;
  }
  EXPECT_TRUE(test::exists(src("logs/theirs.log")));
  runs = RunStore("DSN=VELMTARN").list({});
  // Each of the three turns is recorded, also the two that moved nothing. The newest comes first,
  // so runs[0] is the one that moved the files.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].filesDone, 4);
  EXPECT_EQ(runs[0].failures, 0);
}

TEST_F(AlertsTest, AContinuedRunActsOnlyOnAnnouncedFilesThePoliciesStillSelect) {
  SmtpServer smtp(tmp.file("maildir"));
  mailTo(smtp.url());
  test::writeFile(tmp.file("owners"), "O'Brien  obrien@example.com\n");
  test::putRaw(*hive, kAlertsKey, "OwnerAddresses", platform::ValueKind::Sz, tmp.file("owners"));
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 10, 0, 0}));
  platform::ScopedClock fixed(clock);
  std::string out;
  ASSERT_EQ(
      tarnPolicy({"schedule", "add", "tidy", "--policy", "Mine", "--action", "move", "--lists",
                  tmp.file("lists"), "--every", "1h", "--notify-owners", "3", "--max-files", "2"},
                 &out),
      0)
      << out;
  EXPECT_EQ(tarnPolicy({"due"}, &out), 0) << out;  // the notice
  clock.set(runtime::makeDate({2027, 1, 7, 10, 0, 0}));
  EXPECT_EQ(tarnPolicy({"due"}, &out), cli::kStoppedEarly) << out;  // two files, then the cap
  // Which two files the cap let through depends on the order the catalogue lists them in, so the
  // disk is asked.
  std::vector<std::string> left;
  for (const char* f : {"logs/app.log", "logs/README", "x,y/c.log", "logs/huge.log"})
    if (test::exists(src(f))) left.push_back(f);
  ASSERT_EQ(left.size(), 2u);

  // The next scan finds the owner has kept one of the two: the policy no longer selects it.
  const std::string kept = left[0];
  const auto slash = kept.find('/');
  const auto dot = kept.find('.', slash);
  // FileName is matched without folder or extension: "logs/huge.log" has its slash at 4 and its
  // dot at 9, which leaves the four letters "huge". README has no dot and is taken whole.
  run("DELETE FROM FileSpec WHERE FileName = " +
      runtime::sqlLiteral(
          kept.substr(slash + 1, dot == std::string::npos ? std::string::npos : dot - slash - 1)));
  // An hour on, the schedule's "--every 1h" makes it due again.
  clock.set(runtime::makeDate({2027, 1, 7, 11, 0, 0}));
  EXPECT_EQ(tarnPolicy({"due"}, &out), 0) << out;
  EXPECT_TRUE(test::exists(src(kept))) << kept;
  EXPECT_FALSE(test::exists(src(left[1]))) << left[1];
  EXPECT_TRUE(test::exists(dst(left[1]))) << left[1];
  const auto runs = RunStore("DSN=VELMTARN").list({});
  ASSERT_EQ(runs.size(), 3u);
  // Lines count from zero, so the run starts after the two already done. The kept file's line is
  // passed over without counting as done or failed, yet it moves the position on: 2 + 2 = 4.
  EXPECT_EQ(runs[0].firstLine, 2);
  EXPECT_EQ(runs[0].filesDone, 1);
  EXPECT_EQ(runs[0].failures, 0);
  EXPECT_EQ(runs[0].outcome, Outcome::Finished);
  // The whole list was gone through: nothing is left to continue.
  EXPECT_EQ(runs[0].nextLine(), 4);
}

TEST_F(AlertsTest, TheLockIsKeptWhileTheOwnerNoticesWaitForTheMailServer) {
  // A mail server that takes the connection and says nothing.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  ::listen(listener, 1);
  mailTo("smtp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  test::writeFile(tmp.file("owners"), "O'Brien  obrien@example.com\n");
  test::putRaw(*hive, kAlertsKey, "OwnerAddresses", platform::ValueKind::Sz, tmp.file("owners"));
  test::FixedClock clock(runtime::makeDate({2027, 1, 4, 10, 0, 0}));
  platform::ScopedClock fixed(clock);
  std::string out;
  ASSERT_EQ(tarnPolicy({"schedule", "add", "tidy", "--policy", "Mine", "--action", "move",
                        "--lists", tmp.file("lists"), "--every", "1h", "--notify-owners", "3"},
                       &out),
            0)
      << out;
  // While the digest waits, the lock is found all but run out; the turn's renewal moves it on.
  std::string untilAfterWait;
  // The server needs its own thread because turn() blocks on the mail. accept returns once the
  // turn has connected, so the lock is changed while the digest is waiting and not before.
  std::thread server([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    run("UPDATE POLICYSCHEDULE SET LOCKEDUNTIL = '20270104 10:00:30'");
    // At one renewal per 50 ms, 400 ms leave room for several before the lock is read. Closing the
    // connection afterwards lets the waiting mail fail and the turn go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    untilAfterWait = rows("SELECT LOCKEDUNTIL FROM POLICYSCHEDULE")[0][0];
    ::close(connection);
  });
  // The scheduler is used directly, not through the command line, so that its lock renewal can be
  // set short enough for the test.
  Scheduler scheduler(core, *files, "DSN=VELMTARN", loadMailSettings(*hive));
  scheduler.setLockRenewal(std::chrono::milliseconds(50));
  const TurnOutcome turn = scheduler.turn(*ScheduleStore("DSN=VELMTARN").find("tidy"), false, {});
  // The thread writes untilAfterWait, so it must have ended before the value is read below.
  server.join();
  ::close(listener);
  EXPECT_TRUE(turn.ran) << turn.note;
  // The clock is fixed at 10:00:00 and a renewal sets the lock ten minutes ahead. The 10:00:30
  // written by the thread would still stand if none had happened during the wait.
  EXPECT_NE(untilAfterWait.find("10:10:00"), std::string::npos) << untilAfterWait;
}

}  // namespace
}  // namespace tarn::policy::runs
