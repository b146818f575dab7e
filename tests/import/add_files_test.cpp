// AddFiles on real folders: which entries are registered and how their names are cut, the rows
// read back from the embedded catalogue, where a walk stops, and the failure texts.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "import/ferrow.h"
#include "tests/import/import_fixture.h"
#include "tests/support/scripted_provider.h"

namespace tarn::ferrow::testing {
namespace {

using test::writeFile;

// The real listing in name order, so that a test can say which files come before a bad one.
class NameOrderFileSystem : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::vector<platform::DirectoryEntry> listDirectory(const platform::FsPath& path) override {
    auto entries = FileSystemWrapper::listDirectory(path);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
  }
};

class AddFiles : public CatalogueTest {
 protected:
  // The registered rows (file path, computer, file system), sorted.
  Rows registered() {
    Rows r = rows("SELECT FilePath, Computer, FileSystem FROM MANUALIMPORTFILES");
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) {
      return runtime::toText(a[0]) < runtime::toText(b[0]);
    });
    return r;
  }
  void expectConnectionStillOpen() {
    EXPECT_EQ(db_->State(), ado::adStateOpen);
    EXPECT_EQ(rows("SELECT 1").size(), 1u);
  }

  const std::string drop_ = folder_.file("drop");
};

TEST_F(AddFiles, RegistersEachDataFileOnceAndPassesOverEverythingElse) {
  for (const char* name :
       {"SRV1_C_VELMFILEDATA.CSV", "srv2_d_velmfiledata.csv", "O'Neil_E_VELMFILEDATA.CSV",
        "NAS3_vol0_weekly_VELMFILEDATA.CSV", "_F_VELMFILEDATA.CSV", "SRV4__VELMFILEDATA.CSV",
        // passed over
        "notes.txt", "SRV5_G_VELMFILEDATA.CSV.bak", "SRV5_G_VELMFILEDATA.TXT", "SRV5_G_OTHER.CSV",
        ".SRV6_H_VELMFILEDATA.CSV", "SRV7_I_VELMFILEDATA.CSV/inside.txt",
        // a folder is passed over before its name is cut: no failure for one without "_"
        "VELMFILEDATA.CSV/inside.txt", "target/SRV9_K_VELMFILEDATA.CSV"}) {
    writeFile(drop_ + "/" + name, "data");
  }
  // A link to a folder is a folder; a link that leads nowhere is listed like a file.
  std::filesystem::create_directory_symlink(drop_ + "/target", drop_ + "/SRV8_J_VELMFILEDATA.CSV");
  std::filesystem::create_symlink(folder_.file("gone"), drop_ + "/SRV0_L_VELMFILEDATA.CSV");

  const std::string d = drop_ + "/";
  const Rows expected = {
      {d + "NAS3_vol0_weekly_VELMFILEDATA.CSV", "NAS3", "vol0"},
      {d + "O'Neil_E_VELMFILEDATA.CSV", "O'Neil", "E"},
      {d + "SRV0_L_VELMFILEDATA.CSV", "SRV0", "L"},
      {d + "SRV1_C_VELMFILEDATA.CSV", "SRV1", "C"},
      {d + "SRV4__VELMFILEDATA.CSV", "SRV4", ""},
      {d + "_F_VELMFILEDATA.CSV", "", "F"},
      {d + "srv2_d_velmfiledata.csv", "srv2", "d"},
  };
  // A folder given without its trailing separator is the same folder.
  for (const std::string& sDir : {d, drop_}) {
    SCOPED_TRACE(sDir);
    db_->Execute("DELETE FROM MANUALIMPORTFILES");
    cInterface object;
    Variant argument(sDir);
    EXPECT_EQ(object.AddFiles(conn(), argument), Variant("OK"));
    EXPECT_EQ(argument, Variant(sDir)) << "the argument is left as it was";
    EXPECT_EQ(registered(), expected);
    expectConnectionStillOpen();
  }
  // Nothing is looked up: a second call registers every file again.
  EXPECT_EQ(cInterface().AddFiles(conn(), Variant(d)), Variant("OK"));
  EXPECT_EQ(registered().size(), 2 * expected.size());
}

TEST_F(AddFiles, AnEmptyFolderOrOneWithoutDataFilesRegistersNothing) {
  std::filesystem::create_directories(drop_ + "/empty");
  writeFile(drop_ + "/other/notes.txt", "");
  for (const char* sub : {"/empty", "/other"}) {
    EXPECT_EQ(cInterface().AddFiles(conn(), Variant(drop_ + sub)), Variant("OK")) << sub;
  }
  EXPECT_TRUE(registered().empty());
}

TEST_F(AddFiles, ANameThatCannotBeCutStopsTheWalkAndKeepsWhatCameBefore) {
  for (const char* bad : {"VELMFILEDATA.CSV", "SRV1_VELMFILEDATA.CSV"}) {
    SCOPED_TRACE(bad);
    db_->Execute("DELETE FROM MANUALIMPORTFILES");
    const std::string dir = drop_ + "/" + bad + "-case";
    for (const char* name :
         {"A_C_VELMFILEDATA.CSV", "B_D_VELMFILEDATA.CSV", "W_X_VELMFILEDATA.CSV"})
      writeFile(dir + "/" + name, "");
    writeFile(dir + "/" + bad, "");
    cInterface object(std::make_shared<NameOrderFileSystem>(platform::linuxFileSystem()), {});
    EXPECT_EQ(object.AddFiles(conn(), Variant(dir)),
              Variant("5 : Invalid procedure call or argument"));
    EXPECT_EQ(registered(), (Rows{{dir + "/A_C_VELMFILEDATA.CSV", "A", "C"},
                                  {dir + "/B_D_VELMFILEDATA.CSV", "B", "D"}}));
    expectConnectionStillOpen();
  }
}

TEST_F(AddFiles, WindowsNamesAreListedBelowTheirRootsAndStoredAsGiven) {
  platform::PathRoots roots;
  roots.uncRoot = folder_.file("unc");
  roots.driveRoot = folder_.file("drives");
  writeFile(roots.uncRoot + "/FS01/Drop/SRV1_C_VELMFILEDATA.CSV", "");
  writeFile(roots.driveRoot + "/D/Import/SRV2_D_VELMFILEDATA.CSV", "");
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\FS01\\Drop\\", "\\\\FS01\\Drop\\SRV1_C_VELMFILEDATA.CSV"},
      {"\\\\FS01\\Drop", "\\\\FS01\\Drop\\SRV1_C_VELMFILEDATA.CSV"},
      {"D:\\Import\\", "D:\\Import\\SRV2_D_VELMFILEDATA.CSV"},
      {"d:\\Import", "d:\\Import\\SRV2_D_VELMFILEDATA.CSV"},
      {"D:/Import", "D:/Import/SRV2_D_VELMFILEDATA.CSV"},
      // Blanks ending the last name are no part of the folder listed, nor of the stored path.
      {"D:\\Import ", "D:\\Import\\SRV2_D_VELMFILEDATA.CSV"},
      {"D:\\Import  \\", "D:\\Import\\SRV2_D_VELMFILEDATA.CSV"},
      {"D:\\Import\\ ", "D:\\Import\\SRV2_D_VELMFILEDATA.CSV"},
  };
  for (const auto& [sDir, filePath] : cases) {
    SCOPED_TRACE(sDir);
    db_->Execute("DELETE FROM MANUALIMPORTFILES");
    cInterface object(platform::linuxFileSystem(), roots);
    EXPECT_EQ(object.AddFiles(conn(), Variant(sDir)), Variant("OK"));
    const Rows r = registered();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], Variant(filePath));
  }
}

TEST_F(AddFiles, FailuresComeBackAsTheirText) {
  writeFile(drop_ + "/SRV1_C_VELMFILEDATA.CSV", "");
  auto empty = std::make_shared<ado::Connection>();
  empty->Open("Provider=TarnEmbedded;Data Source=" + folder_.file("empty.db") + ";Create=True");
  auto closed = std::make_shared<ado::Connection>();
  closed->Open("Provider=TarnEmbedded;Data Source=" + folder_.file("closed.db") + ";Create=True");
  closed->Close();
  struct Case {
    Variant conn;
    std::string sDir;
    std::string result;
  };
  const Case cases[] = {
      {conn(), drop_ + "/missing/", "76 : Path not found"},
      {conn(), drop_ + "/SRV1_C_VELMFILEDATA.CSV/", "76 : Path not found"},
      {conn(), "drop/", "75 : Path/File access error"},
      {Variant("DSN=VELMTARN"), drop_, "424 : Object required"},
      {Variant(runtime::ObjectRef(std::make_shared<cInterface>())), drop_,
       "438 : Object doesn't support this property or method"},
      {Variant(runtime::ObjectRef(empty)), drop_,
       "-2147217900 : Invalid object name 'MANUALIMPORTFILES'."},
      {Variant(runtime::ObjectRef(closed)), drop_,
       "3704 : Operation is not allowed when the object is closed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(cInterface().AddFiles(c.conn, Variant(c.sDir)), Variant(c.result));
  }
  EXPECT_TRUE(registered().empty());
  expectConnectionStillOpen();
  EXPECT_EQ(empty->State(), ado::adStateOpen);
}

// What reaches the connection: one INSERT per file with its quotes doubled, sent without rows
// (option 128), nothing else; a failing insert ends the walk with the database's text.
TEST(AddFilesStatements, OneInsertPerFileWithoutRowsUntilOneFails) {
  test::TempFolder dir;
  for (const char* name :
       {"A'1_C_VELMFILEDATA.CSV", "B_D_VELMFILEDATA.CSV", "C_E_VELMFILEDATA.CSV"})
    writeFile(dir.file(name), "");
  auto provider = test::ScriptedProvider::create();
  auto guard = provider->install();
  provider->failAt(2, -2147217873, "Cannot insert duplicate key row.");
  auto connection = std::make_shared<ado::Connection>();
  connection->Open("DSN=VELMTARN");
  cInterface object(std::make_shared<NameOrderFileSystem>(platform::linuxFileSystem()), {});
  EXPECT_EQ(object.AddFiles(Variant(runtime::ObjectRef(connection)), Variant(dir.path() + "/")),
            Variant("-2147217873 : Cannot insert duplicate key row."));
  const std::string d = runtime::sqlEscape(dir.path());
  EXPECT_EQ(provider->texts(),
            (std::vector<std::string>{
                "INSERT INTO MANUALIMPORTFILES (FilePath, Computer, FileSystem) VALUES ('" + d +
                    "/A''1_C_VELMFILEDATA.CSV', 'A''1', 'C')",
                "INSERT INTO MANUALIMPORTFILES (FilePath, Computer, FileSystem) VALUES ('" + d +
                    "/B_D_VELMFILEDATA.CSV', 'B', 'D')"}));
  for (const auto& statement : provider->statements()) EXPECT_EQ(statement.options, 128);
  EXPECT_EQ(connection->State(), ado::adStateOpen);
  EXPECT_EQ(provider->sessionsLeftOpen(), 1);
}

// Permission bits do not stop root: the listing runs as nobody in a child process.
TEST(AddFilesUnprivileged, AFolderThatMayNotBeReadGivesPermissionDenied) {
  test::TempFolder dir("/tmp");  // below a folder every user may pass through
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string locked = dir.file("locked");
  writeFile(locked + "/SRV1_C_VELMFILEDATA.CSV", "");
  ASSERT_EQ(::chmod(locked.c_str(), 0311), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const Variant result = cInterface().AddFiles(Variant(), Variant(locked + "/"));
    ::_exit(result == Variant("70 : Permission denied") ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace tarn::ferrow::testing
