#include "engine/watched_file.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "tests/support/drive_fixture.h"

namespace tidemark {
namespace {

using test::DriveFixture;

constexpr const char* kWinIni = "C:\\WINDOWS\\Win.Ini";

std::string ErrorOf(WatchedFile& record) {
  try {
    record.CheckForChange();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

TEST(WatchedFileTest, FirstBackupIsNumberOneAndIsRecorded) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "[windows]\r\n");
  WatchedFile record(f.files, f.profile, kWinIni);
  EXPECT_EQ(record.LogCount(), 0);
  record.CheckForChange();

  EXPECT_TRUE(record.Changed());
  EXPECT_EQ(record.LastNumber(), 1);
  EXPECT_EQ(f.temp.Read("WINDOWS/WIN.001"), "[windows]\r\n");
  EXPECT_EQ(f.settings.ReadValue("SavedFilesC:\\WINDOWS\\Win.Ini", "File0", ""), "C:\\WINDOWS\\WIN.001");
  EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", ""), "1");
  EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastDate", ""), std::to_string(f.real.Stamp(kWinIni)));
}

TEST(WatchedFileTest, UnchangedFileWritesNothing) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "x");
  WatchedFile(f.files, f.profile, kWinIni).CheckForChange();
  const int replaces = f.files.Calls("Replace");
  const int creates = f.files.Calls("Create");

  WatchedFile again(f.files, f.profile, kWinIni);
  EXPECT_EQ(again.LogCount(), 1);
  again.CheckForChange();
  EXPECT_FALSE(again.Changed());
  EXPECT_EQ(again.LastNumber(), 1);
  EXPECT_EQ(f.files.Calls("Replace"), replaces);
  EXPECT_EQ(f.files.Calls("Create"), creates);
}

TEST(WatchedFileTest, SearchSkipsTakenNamesAndNeverGoesBack) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "new");
  f.temp.Write("WINDOWS/win.006", "leftover");
  f.temp.Write("WINDOWS/WIN.002", "free number below the recorded one");
  f.settings.WriteValue(kWinIni, "LastName", "5");
  WatchedFile record(f.files, f.profile, kWinIni);
  record.CheckForChange();
  EXPECT_EQ(record.LastNumber(), 7);
  EXPECT_EQ(f.temp.Read("WINDOWS/win.006"), "leftover");
  EXPECT_EQ(f.temp.Read("WINDOWS/WIN.007"), "new");
  EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", ""), "7");
}

TEST(WatchedFileTest, AFreeNameThatCannotBeCreatedIsSkipped) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "new");
  f.files.Fail("Create", "WIN.001");
  WatchedFile record(f.files, f.profile, kWinIni);
  record.CheckForChange();
  EXPECT_EQ(record.LastNumber(), 2);
  EXPECT_EQ(f.temp.Read("WINDOWS/WIN.002"), "new");
}

TEST(WatchedFileTest, CopiesInBlocksOf4097Bytes) {
  const struct {
    std::size_t size;
    int reads;
  } cases[] = {{0, 1}, {4096, 1}, {4097, 2}, {10000, 3}};
  for (const auto& c : cases) {
    DriveFixture f;
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7);
    f.temp.Write("CONFIG.SYS", content);
    WatchedFile record(f.files, f.profile, "C:\\Config.Sys");
    record.CheckForChange();
    EXPECT_EQ(f.temp.Read("CONFIG.001"), content) << c.size;
    EXPECT_EQ(f.files.Calls("Read"), c.reads) << c.size;
  }
}

TEST(WatchedFileTest, BackupLogKeyComesFromTheKeyCount) {
  const struct {
    const char* log;
    const char* key;
  } cases[] = {
      {"File0=a\r\nFile1=b\r\nFile2=c\r\nFile3=d\r\nFile4=e\r\n", "File5"},
      // A gap: three keys, so the next entry is File3 and replaces that value.
      {"File0=a\r\nFile1=b\r\nFile3=d\r\n", "File3"},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    f.temp.Write(f.IniHostPath(), std::string("[SavedFilesC:\\Autoexec.Bat]\r\n") + c.log);
    WatchedFile record(f.files, f.profile, "C:\\Autoexec.Bat");
    record.CheckForChange();
    EXPECT_EQ(f.settings.ReadValue("SavedFilesC:\\Autoexec.Bat", c.key, ""), "C:\\AUTOEXEC.001") << c.key;
  }
}

TEST(WatchedFileTest, MissingFileGetsOneEmptyBackupAndMinusOne) {
  DriveFixture f;
  f.temp.Write("CONFIG.SYS", "FILES=40\r\n");
  WatchedFile(f.files, f.profile, "C:\\Config.Sys").CheckForChange();
  std::filesystem::remove(f.temp.Host("CONFIG.SYS"));

  WatchedFile gone(f.files, f.profile, "C:\\Config.Sys");
  gone.CheckForChange();
  EXPECT_TRUE(gone.Changed());
  EXPECT_TRUE(f.temp.Exists("CONFIG.002"));
  EXPECT_EQ(f.temp.Read("CONFIG.002"), "");
  EXPECT_EQ(f.settings.ReadValue("C:\\Config.Sys", "LastDate", ""), "-1");

  WatchedFile still(f.files, f.profile, "C:\\Config.Sys");
  still.CheckForChange();
  EXPECT_FALSE(still.Changed());
  EXPECT_FALSE(f.temp.Exists("CONFIG.003"));
}

TEST(WatchedFileTest, DirectoryCountsAsMissing) {
  DriveFixture f;
  std::filesystem::create_directory(f.temp.Host("CONFIG.SYS"));
  WatchedFile record(f.files, f.profile, "C:\\Config.Sys");
  record.CheckForChange();
  EXPECT_EQ(f.settings.ReadValue("C:\\Config.Sys", "LastDate", ""), "-1");
  EXPECT_EQ(f.temp.Read("CONFIG.001"), "");
}

TEST(WatchedFileTest, WindowsDirectoryWithADotSharesOneRunOfNames) {
  DriveFixture f("C:\\WIN.311");
  f.temp.Write("WIN.311/WIN.INI", "win");
  f.temp.Write("WIN.311/SYSTEM.INI", "system");
  WatchedFile win(f.files, f.profile, "C:\\WIN.311\\Win.Ini");
  win.CheckForChange();
  WatchedFile system(f.files, f.profile, "C:\\WIN.311\\System.Ini");
  system.CheckForChange();
  EXPECT_EQ(f.temp.Read("WIN.001"), "win");
  EXPECT_EQ(f.temp.Read("WIN.002"), "system");
  EXPECT_EQ(win.LastNumber(), 1);
  EXPECT_EQ(system.LastNumber(), 2);
}

TEST(WatchedFileTest, NoFreeNameEndsWithAClearErrorAndRecordsNothing) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "x");
  f.settings.WriteValue(kWinIni, "LastName", "990");
  for (int n = 991; n <= 999; ++n) f.temp.Write("WINDOWS/WIN." + std::to_string(n), "taken");
  const std::string before = f.Ini();
  std::vector<std::string> tried;
  f.files.SetRule([&tried](const std::string& op, const std::string& path) {
    if (op == "Exists" && path.find("\\WIN.") != std::string::npos) tried.push_back(path);
    return false;
  });
  WatchedFile record(f.files, f.profile, kWinIni);
  EXPECT_EQ(ErrorOf(record), "No free backup name for C:\\WINDOWS\\WIN");
  ASSERT_EQ(tried.size(), 9u);
  EXPECT_EQ(tried.front(), "C:\\WINDOWS\\WIN.991");
  EXPECT_EQ(tried.back(), "C:\\WINDOWS\\WIN.999");
  EXPECT_EQ(f.Ini(), before);

  // When nothing can be created at all, the search still ends after 999 attempts.
  DriveFixture g;
  g.temp.Write("WINDOWS/WIN.INI", "x");
  g.files.Fail("Create", "WIN.");
  WatchedFile blocked(g.files, g.profile, kWinIni);
  EXPECT_EQ(ErrorOf(blocked), "No free backup name for C:\\WINDOWS\\WIN");
  EXPECT_EQ(g.files.Calls("Create"), 999);
}

TEST(WatchedFileTest, FailedLogWriteLeavesTheEmptyBackupUnrecorded) {
  DriveFixture f;
  f.temp.Write("WINDOWS/WIN.INI", "x");
  f.files.Fail("Replace", "TIDEMARK.INI");
  WatchedFile record(f.files, f.profile, kWinIni);
  EXPECT_EQ(ErrorOf(record), "Unable to write to tidemark.ini");
  EXPECT_TRUE(f.temp.Exists("WINDOWS/WIN.001"));
  EXPECT_FALSE(f.temp.Exists(f.IniHostPath()));

  f.files.SetRule(nullptr);
  WatchedFile next(f.files, f.profile, kWinIni);
  next.CheckForChange();
  EXPECT_EQ(next.LastNumber(), 2);  // the next run takes the next free number
}

TEST(WatchedFileTest, FailedCopyRemovesThePartialBackupAndRecordsNothing) {
  const struct {
    const char* op;
    const char* path;
    const char* message;
  } cases[] = {
      {"OpenRead", "WIN.INI", "Cannot open file C:\\WINDOWS\\Win.Ini"},
      {"Read", "WIN.INI", "Cannot read file C:\\WINDOWS\\Win.Ini"},
      {"Write", "WIN.001", "Cannot write file C:\\WINDOWS\\WIN.001"},
      {"Flush", "WIN.001", "Cannot write file C:\\WINDOWS\\WIN.001"},
  };
  for (const auto& c : cases) {
    DriveFixture f;
    f.temp.Write("WINDOWS/WIN.INI", std::string(9000, 'w'));
    f.files.Fail(c.op, c.path);
    WatchedFile record(f.files, f.profile, kWinIni);
    EXPECT_EQ(ErrorOf(record), c.message) << c.op;
    EXPECT_FALSE(f.temp.Exists("WINDOWS/WIN.001")) << c.op;
    EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastName", "none"), "none") << c.op;
    EXPECT_EQ(f.settings.ReadValue(kWinIni, "LastDate", "none"), "none") << c.op;
    EXPECT_EQ(record.LastNumber(), 0) << c.op;
  }
}

}  // namespace
}  // namespace tidemark
