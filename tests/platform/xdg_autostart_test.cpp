// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop_entry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::SplitExec;
using test::SplitExecFollowingLinks;
using test::TempDrive;

constexpr const char* kRequest = "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,Tidemark)]";
// An executable file at path (its directories created), for an entry to start.
fs::path MakeProgram(const fs::path& path, const std::string& script = "#!/bin/sh\n") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << script;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Returns the sorted file names, since directory iteration has no fixed order. A missing directory
// gives an empty list, so "nothing was written" can be checked whether or not the autostart folder
// was created.
std::vector<std::string> Entries(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A desktop entry as a reader takes it apart: its lines, and its keys with every value
// a key was given.
struct DesktopEntry {
  std::vector<std::string> lines;
  // Keeps every value of a repeated key, so that a second Exec smuggled in through a line break
  // shows up instead of replacing the first.
  std::map<std::string, std::vector<std::string>> keys;

  // The one value of key with the string escapes undone.
  std::string Value(const std::string& key) const {
    const auto it = keys.find(key);
    // A missing or repeated key gives a text that no test expects, so the comparison fails with a
    // message that names the key.
    if (it == keys.end() || it->second.size() != 1) return "<not exactly one " + key + ">";
    std::string value;
    const std::string& raw = it->second.front();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A backslash at the very end has nothing to escape and is kept as it is.
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      const char next = raw[++i];
      // Any other escaped character stands for itself. Since i has moved past it, two backslashes
      // followed by "n" give one backslash and an "n", not a line break.
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return value;
  }
};

// Splits each line at its first "=", so "Name=a=b" has the value "a=b". The group line has no "="
// and appears only in lines. Only LF ends a line here, so a raw CR would stay in the value.
DesktopEntry ParseEntry(const std::string& text) {
  DesktopEntry entry;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    entry.lines.push_back(line);
    const auto equals = line.find('=');
    if (equals != std::string::npos) entry.keys[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return entry;
}

// The entry's shape: the group line and then exactly one of each key, nothing else (no
// Path, which a launcher would change to and fail at silently once the drive moved).
void ExpectWellFormed(const DesktopEntry& entry, const std::string& what) {
  // Guards the call to front() below. A failed ASSERT leaves only this helper; the calling test
  // goes on.
  ASSERT_FALSE(entry.lines.empty()) << what;
  EXPECT_EQ(entry.lines.front(), "[Desktop Entry]") << what;
  // Four keys and the group line. Counting lines also catches stray text without "=", which the
  // key map would miss.
  EXPECT_EQ(entry.lines.size(), 5u) << what;
  for (const char* key : {"Type", "Name", "TryExec", "Exec"})
    EXPECT_EQ(entry.keys.count(key) ? entry.keys.at(key).size() : 0u, 1u) << key << " in " << what;
  EXPECT_EQ(entry.keys.size(), 4u) << what;
  EXPECT_EQ(entry.Value("Type"), "Application") << what;
}

// The directory the entry starts the program on, through the drive's link.
std::string Argument(const DesktopEntry& entry) {
  const auto exec = SplitExecFollowingLinks(entry.Value("Exec"));
  return exec.empty() ? "<no Exec>" : exec.back();
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  // The directory named in kRequest must exist, because an item in a missing directory writes no
  // entry.
  void SetUp() override { fs::create_directories(temp_.Host("UTIL")); }

  fs::path Autostart() const { return config_.Root() / "autostart"; }

  // The link this fixture's drive is started through: named as its entry ends.
  fs::path Link() const {
    const std::string file = FileOf();
    return config_.Root() / "tidemark" / "drives.d" / file.substr(file.size() - 24, 16);
  }

  DesktopEntry Entry(const std::string& name) const { return ParseEntry(test::ReadBytes(Autostart() / name)); }

  // The file name of the entry titled title for the drive of this fixture.
  std::string FileOf(const std::string& title = "Tidemark") const {
    // The name depends on the title and the drive's root, not on the directory the item starts in,
    // so a new request for the same drive replaces its entry.
    return XdgAutostart::EntryFile(title, temp_.Root()).string();
  }

  // The autostart object of a program started in C:\UTIL.
  XdgAutostart Autostarter(const fs::path& program) const {
    // Passing the configuration folder takes precedence over what the environment says.
    return XdgAutostart(drive_, temp_.Host("UTIL"), program, config_.Root());
  }

  // Members are initialised in the order they are declared: executable_ needs bin_, and drive_
  // needs temp_, so both folders must stay above them.
  TempDrive temp_;
  TempDrive config_{false};
  TempDrive bin_{false};
  const fs::path executable_ = MakeProgram(bin_.Root() / "tidemark");
  Drive drive_{temp_.Root(), "C:\\UTIL"};
};

TEST_F(XdgAutostartTest, StartUpItemBecomesAnAutostartEntry) {
  XdgAutostart autostart = Autostarter(executable_);
  autostart.Execute("Progman", "", kRequest);

  EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{FileOf()});
  EXPECT_TRUE(FileOf().starts_with("Tidemark-" + temp_.Root().filename().string() + "-")) << FileOf();
  const auto entry = Entry(FileOf());
  ExpectWellFormed(entry, "ordinary");
  EXPECT_EQ(entry.lines,
            (std::vector<std::string>{"[Desktop Entry]", "Type=Application", "Name=Tidemark: " + temp_.Root().string(),
                                      "TryExec=" + executable_.string(),
                                      "Exec=" + executable_.string() + " " + Link().string()}));
  EXPECT_EQ(fs::read_symlink(Link()), temp_.Host("UTIL"));
  struct stat info {};
  ASSERT_EQ(::stat(Autostart().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(XdgAutostartTest, AcceptsProgramManagerSpellingsAndReplacesTheEntry) {
  fs::create_directories(temp_.Host("LongDirectory"));
  XdgAutostart autostart = Autostarter(executable_);

  // Case and blanks around the arguments do not matter, nor does the case of the service name.
  autostart.Execute("PROGMAN", "", "[ShowGroup( startup , 1 )] [AddItem( C:\\UTIL\\TIDEMARK.EXE , Tidemark )]");
  EXPECT_EQ(Argument(Entry(FileOf())), temp_.Host("UTIL").string());

  // The same drive keeps one entry, whichever of its directories it starts in.
  autostart.Execute("progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\LONGDI~1\\tidemark.exe,Tidemark)]");
  // LONGDI~1 is the short DOS name of LongDirectory; the entry must hold the host's real name,
  // which a launcher can use.
  EXPECT_EQ(Argument(Entry(FileOf())), temp_.Host("LongDirectory").string());

  // A relative path counts from the drive's current directory, C:\UTIL, so ".." leads to the root.
  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(..\\tidemark.exe,Tidemark)]");
  EXPECT_EQ(Argument(Entry(FileOf())), temp_.Root().string());
  EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{FileOf()});

  // Without a name the item is named after its program.
  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe)]");
  // Titles differing only in case have separate files. "T" sorts before "t" in byte order, so
  // FileOf() comes first.
  EXPECT_EQ(Entries(Autostart()), (std::vector<std::string>{FileOf(), FileOf("tidemark")}));
  EXPECT_EQ(Entry(FileOf("tidemark")).Value("Name"), "tidemark: " + temp_.Root().string());
}

TEST_F(XdgAutostartTest, QuotedArgumentsMayHoldCommasAndQuotes) {
  fs::create_directories(temp_.Host("a,b"));
  fs::create_directories(temp_.Host("say \"hi\""));
  XdgAutostart autostart = Autostarter(executable_);

  // Inside quotes a comma belongs to the argument; without them it would end the path at "C:\a".
  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(\"C:\\a,b\\tidemark.exe\",\"Tide, mark\")]");
  EXPECT_EQ(Argument(Entry(FileOf("Tide, mark"))), temp_.Host("a,b").string());
  EXPECT_EQ(Entry(FileOf("Tide, mark")).Value("Name"), "Tide, mark: " + temp_.Root().string());

  // A doubled quote inside a quoted argument stands for one quote, so this names the directory say
  // "hi".
  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(\"C:\\say \"\"hi\"\"\\tidemark.exe\",Quoted)]");
  EXPECT_EQ(Argument(Entry(FileOf("Quoted"))), temp_.Host("say \"hi\"").string());
}

TEST_F(XdgAutostartTest, HostileDirectoriesGiveOneExecAndOneName) {
  const std::string names[] = {
      "with blanks",
      " leading and trailing ",
      "quote\"d",
      "it's",
      "100% done %u %f",
      "back\\slash\\n",
      "new\nline\nExec=evil",
      "a=b",
      "tab\there",
      "carriage\rreturn",
      "$HOME `id` ;|&",
      "\xc3\xbcn\xc3\xaf"
      "c\xc3\xb6"
      "d\xc3\xa9 \xe2\x82\xac",
      "[Desktop Entry]",
      "latin\xe9-1",
      "control\x01"
      "char",
  };
  for (const auto& name : names) {
    TempDrive base(false);
    const fs::path root = base.Root() / name;
    fs::create_directories(root);
    const Drive drive(root, "C:\\");
    TempDrive config(false);
    XdgAutostart(drive, root, executable_, config.Root())
        .Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\tidemark.exe,Tidemark)]");

    const auto file = config.Root() / "autostart" / XdgAutostart::EntryFile("Tidemark", root);
    const std::string text = test::ReadBytes(file);
    const auto entry = ParseEntry(text);
    ExpectWellFormed(entry, name);
    EXPECT_EQ(entry.Value("Name"), "Tidemark: " + XdgAutostart::ShownText(root.string())) << name;
    // The Exec needs no quote or escape that a launcher could read otherwise.
    EXPECT_EQ(entry.Value("Exec").find_first_of("\"\\$`%'"), std::string::npos) << entry.Value("Exec");
    EXPECT_EQ(SplitExecFollowingLinks(entry.Value("Exec")),
              (std::vector<std::string>{executable_.string(), root.string()}))
        << name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0) << name;
  }
}

TEST_F(XdgAutostartTest, HostileProgramPathsAreQuotedWhole) {
  const std::string programs[] = {
      "opt/tide mark/bin/tidemark", "opt/\"q\"/tidemark",     "opt/back\\slash/tidemark",  "opt/$HOME/`x`/tidemark",
      "opt/100%/%u/tidemark",       "opt/new\nline/tidemark", "opt/semi;colon|&/tidemark", "opt/'single'/tidemark",
  };
  for (const auto& name : programs) {
    const std::string program = MakeProgram(bin_.Root() / name).string();
    TempDrive config(false);
    XdgAutostart(drive_, temp_.Host("UTIL"), program, config.Root()).Execute("Progman", "", kRequest);
    const auto entry = ParseEntry(test::ReadBytes(config.Root() / "autostart" / FileOf()));
    ExpectWellFormed(entry, program);
    EXPECT_EQ(entry.Value("TryExec"), program);
    // A desktop that looks the program up before undoing "%%" finds env instead.
    std::vector<std::string> expected{program, temp_.Host("UTIL").string()};
    if (program.find('%') != std::string::npos) expected.insert(expected.begin(), "env");
    EXPECT_EQ(SplitExecFollowingLinks(entry.Value("Exec")), expected) << program;
  }
}

TEST_F(XdgAutostartTest, NamesBecomeSafeFileNames) {
  XdgAutostart autostart = Autostarter(executable_);
  const std::pair<std::string, std::string> cases[] = {
      {"../../evil", "_.._evil-"},
      {".hidden", "hidden-"},
      {"two\nlines", "two_lines-"},
  };
  for (const auto& [name, start] : cases) {
    fs::remove_all(Autostart());
    autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,\"" + name + "\")]");
    const auto entries = Entries(Autostart());
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_TRUE(entries[0].starts_with(start) && entries[0].ends_with(".desktop")) << entries[0];
    EXPECT_EQ(entries[0].find('/'), std::string::npos);
    EXPECT_EQ(Entry(entries[0]).Value("Name"), name + ": " + temp_.Root().string());
  }
  EXPECT_EQ(Entries(config_.Root()), (std::vector<std::string>{"autostart", "tidemark"}));
  EXPECT_EQ(Entries(config_.Root() / "tidemark"), std::vector<std::string>{"drives.d"});
}

TEST_F(XdgAutostartTest, WritesNothingForWhatItCannotCarryOut) {
  const std::string add = "[AddItem(C:\\UTIL\\tidemark.exe,Tidemark)]";
  struct Case {
    const char* service;
    const char* topic;
    std::string command;
  };
  const Case cases[] = {
      {"Progman", "", ""},
      {"Progman", "", "ShowGroup(StartUp,1)"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,Tidemark)"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(\"C:\\UTIL\\tidemark.exe,Tidemark)]"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,\"Tide\"mark)]"},
      {"Progman", "", "[ShowGroup(StartUp,1)]" + add + "junk"},
      {"Progman", "", "[ShowGroup(StartUp,1)]" + add + "[ShowGroup(StartUp,1"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL (old)\\tidemark.exe,Tidemark)]"},
      {"Progman", "", "[ShowGroup(StartUp)]" + add},
      {"Progman", "", "[ShowGroup(StartUp,1)][DeleteItem(Tidemark)]" + add},
      {"Progman", "", "[ShowGroup(StartUp,1)][]" + add},
      {"Progman", "", add},
      {"Progman", "", "[ShowGroup(Accessories,1)]" + add},
      {"Progman", "", "[ShowGroup(StartUp,1)][ShowGroup(Main,1)]" + add},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(D:\\UTIL\\tidemark.exe,Tidemark)]"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\,Tidemark)]"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,...)]"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\NOWHERE\\tidemark.exe,Tidemark)]"},
      {"Progmann", "", kRequest},
      {"Progman", "StartUp", kRequest},
  };
  XdgAutostart autostart = Autostarter(executable_);
  for (const auto& c : cases) {
    autostart.Execute(c.service, c.topic, c.command);
    EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{}) << c.service << " " << c.topic << " " << c.command;
  }
  // A program path that an Exec key cannot hold, and programs a desktop cannot start.
  const fs::path notExecutable = bin_.Root() / "plain";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  const fs::path programs[] = {MakeProgram(bin_.Root() / "a=b" / "tidemark"), bin_.Root() / "missing", notExecutable,
                               bin_.Root()};
  for (const auto& program : programs) {
    Autostarter(program).Execute("Progman", "", kRequest);
    EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{}) << program;
  }
}

// An entry that cannot be written is said where a login start's journal keeps it, not
// left for the user to find missing.
TEST_F(XdgAutostartTest, AnEntryThatCannotBeWrittenIsSaid) {
  std::ofstream(config_.Root() / "autostart") << "a file where the folder should be";
  testing::internal::CaptureStderr();
  Autostarter(executable_).Execute("Progman", "", kRequest);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tidemark: Cannot write the login entry in " + Autostart().string() + ".\n");
}

// Restores an environment variable at the end of a test.
class SavedVariable {
 public:
  // The value is copied, since a later setenv may invalidate the pointer that getenv returned.
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  // A variable that was not set is removed again instead of being left empty, as the two are not
  // the same to a reader.
  ~SavedVariable() {
    if (value_)
      ::setenv(name_, value_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> value_;
};

TEST_F(XdgAutostartTest, ConfigurationFolderComesFromTheEnvironment) {
  SavedVariable config("XDG_CONFIG_HOME");
  SavedVariable home("HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(XdgAutostart(drive_, temp_.Root(), executable_).AutostartDirectory(),
            fs::path("/elsewhere/config/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(XdgAutostart(drive_, temp_.Root(), executable_).AutostartDirectory(),
            fs::path("/home/someone/.config/autostart"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(XdgAutostart(drive_, temp_.Root(), executable_).AutostartDirectory(),
            fs::path("/home/someone/.config/autostart"));
  EXPECT_EQ(Autostarter(executable_).AutostartDirectory(), Autostart());
}

// A drive is shown from "~" also when the home folder is a link: the drive paths kept
// are the real ones.
TEST_F(XdgAutostartTest, ShownPathsStartAtTheHomeFolderAlsoThroughALink) {
  SavedVariable home("HOME");
  fs::create_directories(temp_.Host("real/u/dos/c"));
  fs::create_directory_symlink(temp_.Host("real"), temp_.Host("home"));
  // Resolved in full, because the temporary folder may itself lie behind a link.
  const fs::path real = fs::canonical(temp_.Host("real/u"));
  // The path made by adding "x/c" to the home folder's text shares its beginning but lies outside
  // it, so it must not become "~x/c". A home folder that cannot be resolved leaves the path whole.
  const struct {
    fs::path home;
    fs::path shown;
    std::string expected;
  } cases[] = {
      {real, real / "dos/c", "~/dos/c"},
      {temp_.Host("home/u"), real / "dos/c", "~/dos/c"},
      {temp_.Host("home/u"), temp_.Host("home/u/dos/c"), "~/dos/c"},
      {temp_.Host("home/u"), real, "~"},
      {temp_.Host("home/u"), real.string() + "x/c", real.string() + "x/c"},
      {temp_.Host("home/gone"), real / "dos/c", (real / "dos/c").string()},
  };
  for (const auto& c : cases) {
    ::setenv("HOME", c.home.c_str(), 1);
    EXPECT_EQ(XdgAutostart::ShownPath(c.shown), c.expected) << c.home << " " << c.shown;
  }
}

// Two drives keep two entries; each names its drive, from "~" inside the home folder;
// a start with a moved drive finds the entry that names it, from any directory in it.
TEST_F(XdgAutostartTest, EachDriveKeepsItsOwnEntry) {
  SavedVariable home("HOME");
  TempDrive other;
  fs::create_directories(other.Host("GAMES"));
  ::setenv("HOME", other.Root().parent_path().c_str(), 1);
  const Drive otherDrive(other.Root(), "C:\\GAMES");
  Autostarter(executable_).Execute("Progman", "", kRequest);
  XdgAutostart(otherDrive, other.Host("GAMES"), executable_, config_.Root())
      .Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\GAMES\\tidemark.exe,Tidemark)]");
  const std::string otherFile = XdgAutostart::EntryFile("Tidemark", other.Root()).string();
  ASSERT_NE(otherFile, FileOf());
  EXPECT_EQ(Entries(Autostart()),
            (std::vector<std::string>{std::min(otherFile, FileOf()), std::max(otherFile, FileOf())}));
  EXPECT_EQ(Entry(otherFile).Value("Name"), "Tidemark: ~/" + other.Root().filename().string());
  EXPECT_EQ(Argument(Entry(otherFile)), other.Host("GAMES").string());
  EXPECT_EQ(Argument(Entry(FileOf())), temp_.Host("UTIL").string());

  // Its entry is found for the directory it starts in, and for the drive itself, after
  // the drive has gone; a folder of no drive has none.
  fs::rename(other.Root(), other.Root().string() + ".moved");
  EXPECT_EQ(XdgAutostart::EntryNaming(other.Host("GAMES"), config_.Root()), Autostart() / otherFile);
  EXPECT_EQ(XdgAutostart::EntryNaming(other.Root(), config_.Root()), Autostart() / otherFile);
  EXPECT_EQ(XdgAutostart::EntryNaming(temp_.Host("UTIL"), config_.Root()), Autostart() / FileOf());
  EXPECT_EQ(XdgAutostart::EntryNaming(bin_.Root(), config_.Root()), std::nullopt);
  fs::rename(other.Root().string() + ".moved", other.Root());
}

// A real desktop launcher reads the entry: the program starts with the directory as its
// argument, whatever the program's path, the drive's path and the name of the
// directory in the drive hold.
TEST_F(XdgAutostartTest, LauncherStartsTheProgramOnTheDirectory) {
  if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gio launcher installed";
  TempDrive base(false);
  const fs::path root = base.Root() / "drive \"C\" 100% a=b $HOME `x` back\\slash";
  const fs::path start = root / "sub\\dir %u";
  const fs::path output = base.Root() / "started.txt";
  const fs::path program = MakeProgram(base.Root() / "bin dir $PATH `x` \"q\" 100% back\\slash" / "start me",
                                       "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + output.string() + ".tmp'\nmv '" +
                                           output.string() + ".tmp' '" + output.string() + "'\n");
  fs::create_directories(start);
  std::ofstream(root / "AUTOEXEC.BAT") << "@ECHO OFF\r\n";
  const auto found = Drive::Discover(start);
  ASSERT_TRUE(found);
  const Drive& drive = *found;
  XdgAutostart(drive, start, program, config_.Root())
      .Execute("Progman", "",
               "[ShowGroup(StartUp,1)][AddItem(\"" + drive.CurrentDirectory() + "\\tidemark.exe\",Tidemark)]");

  const auto entry = Autostart() / XdgAutostart::EntryFile("Tidemark", drive.Root());
  ASSERT_TRUE(fs::exists(entry));
  ASSERT_EQ(std::system(("timeout 20 gio launch '" + entry.string() + "' >/dev/null 2>&1").c_str()), 0);
  for (int i = 0; i < 100 && !fs::exists(output); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The program is given the drive's link, which the start follows.
  const std::string got = test::ReadBytes(output);
  ASSERT_TRUE(got.ends_with("\n")) << got;
  EXPECT_EQ(fs::read_symlink(got.substr(0, got.size() - 1)), start);
}

}  // namespace
}  // namespace tidemark
