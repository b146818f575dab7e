// Password values masked in free text: connection strings in messages, quoted and braced values,
// keys in any case, and texts that merely mention a password left alone.
#include "common/runtime/passwords.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace tarn::runtime {
namespace {

struct Case {
  const char* text;
  const char* shown;
};

TEST(MaskPasswords, HidesEveryPasswordValue) {
  const Case cases[] = {
      {"cannot use the catalogue on \"DSN=VELMTARN;UID=u;PWD=secret\": -2147467259 : x",
       "cannot use the catalogue on \"DSN=VELMTARN;UID=u;PWD=***\": -2147467259 : x"},
      {"DSN=A;pwd=s3;Database=D", "DSN=A;pwd=***;Database=D"},
      {"Driver=FreeTDS;PASSWORD = top secret ;Port=1433",
       "Driver=FreeTDS;PASSWORD = ***;Port=1433"},
      {"Server=s;Password={a;b}}c};UID=u", "Server=s;Password=***;UID=u"},
      {"Server=s;PWD='it''s';UID=u", "Server=s;PWD=***;UID=u"},
      {"Server=s;PWD=\"quoted\";UID=u", "Server=s;PWD=***;UID=u"},
      {"{\"PWD\"=\"x y\"}", "{\"PWD\"=***}"},
      {"PWD=first\nPWD=second", "PWD=***\nPWD=***"},
      {"PWD={never closed; still hidden\nnext line", "PWD=***\nnext line"},
      {"{\"description\": \"near 'PWD=\\\"a b\\\";x'\"}",
       "{\"description\": \"near 'PWD=***;x'\"}"},
      // A quote inside a plain value is the password's own unless what follows ends the value.
      {"cannot use \"DSN=V;UID=u;PWD=se\"cret\": x", "cannot use \"DSN=V;UID=u;PWD=***\": x"},
      {"DSN=V;PWD=it's;UID=u", "DSN=V;PWD=***;UID=u"},
      {"on 'DSN=V;PWD=secret'.", "on 'DSN=V;PWD=***'."},
      {"{\"error\":\"on \\\"DSN=V;PWD=se\\\"cret\\\"\",\"x\":\"y\"}",
       "{\"error\":\"on \\\"DSN=V;PWD=***\\\"\",\"x\":\"y\"}"},
      {"{\"connection\":\"DSN=V;PWD=secret\",\"other\":\"x\"}",
       "{\"connection\":\"DSN=V;PWD=***\",\"other\":\"x\"}"},
      {"Extended Properties=\"DSN=V;Pwd=a\"\"b\";X=1", "Extended Properties=\"DSN=V;Pwd=***\";X=1"},
      // A password holding ';' given unbraced: the words without '=' after it are its rest.
      {"on \"DSN=V;UID=u;PWD=pa;ss;wd;Database=D\".", "on \"DSN=V;UID=u;PWD=***;Database=D\"."},
      {"{\"c\":\"DSN=V;PWD=pa;ss\",\"x\":\"y\"}", "{\"c\":\"DSN=V;PWD=***\",\"x\":\"y\"}"},
      {"UID=u;PWD=pw;", "UID=u;PWD=***;"},
      // More after a closing brace or quote than a separator is still the value.
      {"Server=s;PWD={ab}cd};UID=u", "Server=s;PWD=***;UID=u"},
      {"Server=s;PWD='ab'cd;UID=u", "Server=s;PWD=***;UID=u"},
      {"UID=u;PWD=;Database=D", "UID=u;PWD=;Database=D"},
      {"UID=u;PWD=", "UID=u;PWD="},
  };
  for (const auto& c : cases) EXPECT_EQ(maskPasswords(c.text), c.shown) << c.text;
}

TEST(MaskPasswords, LeavesOtherTextAlone) {
  for (const char* text : {"The password was refused.", "OldPassword=x;PWDS=y;MyPWD=z",
                           "Login failed for user 'u'.", "PWD", "Password is a key, = not"}) {
    EXPECT_EQ(maskPasswords(text), text);
  }
}

// A stream under MaskedPasswords masks what is written in pieces, line by line and on a flush,
// and the stream writes to its own buffer again afterwards.
TEST(MaskedPasswords, MasksWhatIsWrittenInPieces) {
  std::ostringstream err;
  {
    MaskedPasswords masked(err);
    err << "cannot use \"DSN=V;PW"
        << "D=sec"
        << "ret\": x\n";
    err << "progress PWD=p1" << std::flush;
    err << "\nafter";
  }
  err << " PWD=kept";
  EXPECT_EQ(err.str(), "cannot use \"DSN=V;PWD=***\": x\nprogress PWD=***\nafter PWD=kept");
}

// Standard error is shared by a server's request threads: lines written at once from several
// threads each arrive whole and masked.
TEST(MaskedPasswords, LinesFromSeveralThreadsArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 4000;
  std::ostringstream err;
  {
    MaskedPasswords masked(err);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&err, t] {
        const std::string line =
            "thread " + std::to_string(t) + " DSN=V;PWD=secret" + std::to_string(t) + ";UID=u\n";
        for (int i = 0; i < kLines; ++i)
          err.write(line.data(), static_cast<std::streamsize>(line.size()));
      });
    }
    for (auto& w : writers) w.join();
  }
  std::vector<int> seen(kThreads, 0);
  std::istringstream lines(err.str());
  int total = 0;
  for (std::string line; std::getline(lines, line); ++total) {
    bool known = false;
    for (int t = 0; t < kThreads && !known; ++t) {
      if (line == "thread " + std::to_string(t) + " DSN=V;PWD=***;UID=u") {
        ++seen[t];
        known = true;
      }
    }
    ASSERT_TRUE(known) << line;
  }
  EXPECT_EQ(total, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kLines) << t;
}

}  // namespace
}  // namespace tarn::runtime
