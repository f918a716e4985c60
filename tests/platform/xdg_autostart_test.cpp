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

#include "tests/support/temp_drive.h"

namespace tidemark {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

constexpr const char* kRequest = "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,Tidemark)]";
constexpr const char* kExecutable = "/usr/local/bin/tidemark";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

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
  std::map<std::string, std::vector<std::string>> keys;

  // The one value of key with the string escapes undone.
  std::string Value(const std::string& key) const {
    const auto it = keys.find(key);
    if (it == keys.end() || it->second.size() != 1) return "<not exactly one " + key + ">";
    std::string value;
    const std::string& raw = it->second.front();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      const char next = raw[++i];
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return value;
  }
};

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

// The arguments of an Exec value whose string escapes are undone.
std::vector<std::string> SplitExec(const std::string& exec) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted && c == '\\' && i + 1 < exec.size()) {
      current += exec[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += exec[++i];
    } else if (c == ' ' && !quoted) {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

// The entry's shape: the group line and then exactly one of each key, nothing else.
void ExpectWellFormed(const DesktopEntry& entry, const std::string& what) {
  ASSERT_FALSE(entry.lines.empty()) << what;
  EXPECT_EQ(entry.lines.front(), "[Desktop Entry]") << what;
  EXPECT_EQ(entry.lines.size(), 5u) << what;
  for (const char* key : {"Type", "Name", "Exec", "Path"})
    EXPECT_EQ(entry.keys.count(key) ? entry.keys.at(key).size() : 0u, 1u) << key << " in " << what;
  EXPECT_EQ(entry.keys.size(), 4u) << what;
  EXPECT_EQ(entry.Value("Type"), "Application") << what;
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.Host("UTIL")); }

  fs::path Autostart() const { return config_.Root() / "autostart"; }

  DesktopEntry Entry(const std::string& name) const { return ParseEntry(ReadFile(Autostart() / name)); }

  TempDrive temp_;
  TempDrive config_{false};
  Drive drive_{temp_.Root(), "C:\\UTIL"};
};

TEST_F(XdgAutostartTest, StartUpItemBecomesAnAutostartEntry) {
  XdgAutostart autostart(drive_, kExecutable, config_.Root());
  autostart.Execute("Progman", "", kRequest);

  EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{"Tidemark.desktop"});
  const auto entry = Entry("Tidemark.desktop");
  ExpectWellFormed(entry, "ordinary");
  EXPECT_EQ((std::vector<std::string>(entry.lines.begin(), entry.lines.begin() + 4)),
            (std::vector<std::string>{"[Desktop Entry]", "Type=Application", "Name=Tidemark",
                                      "Exec=\"/usr/local/bin/tidemark\""}));
  EXPECT_EQ(entry.Value("Path"), temp_.Host("UTIL").string());
  struct stat info {};
  ASSERT_EQ(::stat(Autostart().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(XdgAutostartTest, AcceptsProgramManagerSpellingsAndReplacesTheEntry) {
  fs::create_directories(temp_.Host("LongDirectory"));
  XdgAutostart autostart(drive_, kExecutable, config_.Root());

  autostart.Execute("PROGMAN", "", "[ShowGroup( startup , 1 )] [AddItem( C:\\UTIL\\TIDEMARK.EXE , Tidemark )]");
  EXPECT_EQ(Entry("Tidemark.desktop").Value("Path"), temp_.Host("UTIL").string());

  autostart.Execute("progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\LONGDI~1\\tidemark.exe,Tidemark)]");
  EXPECT_EQ(Entry("Tidemark.desktop").Value("Path"), temp_.Host("LongDirectory").string());

  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(..\\tidemark.exe,Tidemark)]");
  EXPECT_EQ(Entry("Tidemark.desktop").Value("Path"), temp_.Root().string());
  EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{"Tidemark.desktop"});

  // Without a name the item is named after its program.
  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe)]");
  EXPECT_EQ(Entries(Autostart()), (std::vector<std::string>{"Tidemark.desktop", "tidemark.desktop"}));
  EXPECT_EQ(Entry("tidemark.desktop").Value("Name"), "tidemark");
}

TEST_F(XdgAutostartTest, QuotedArgumentsMayHoldCommasAndQuotes) {
  fs::create_directories(temp_.Host("a,b"));
  fs::create_directories(temp_.Host("say \"hi\""));
  XdgAutostart autostart(drive_, kExecutable, config_.Root());

  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(\"C:\\a,b\\tidemark.exe\",\"Tide, mark\")]");
  EXPECT_EQ(Entry("Tide, mark.desktop").Value("Path"), temp_.Host("a,b").string());
  EXPECT_EQ(Entry("Tide, mark.desktop").Value("Name"), "Tide, mark");

  autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(\"C:\\say \"\"hi\"\"\\tidemark.exe\",Quoted)]");
  EXPECT_EQ(Entry("Quoted.desktop").Value("Path"), temp_.Host("say \"hi\"").string());
}

TEST_F(XdgAutostartTest, HostileDirectoriesGiveOneExecAndOnePath) {
  const std::string names[] = {
      "with blanks",    " leading and trailing ", "quote\"d",   "it's",         "100% done %u %f",
      "back\\slash\\n", "new\nline\nExec=evil",   "a=b",        "tab\there",    "carriage\rreturn",
      "$HOME `id` ;|&", "\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe2\x82\xac", "[Desktop Entry]",
  };
  for (const auto& name : names) {
    TempDrive base(false);
    const fs::path root = base.Root() / name;
    fs::create_directories(root);
    const Drive drive(root, "C:\\");
    TempDrive config(false);
    XdgAutostart(drive, kExecutable, config.Root()).Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\tidemark.exe,Tidemark)]");

    const auto file = config.Root() / "autostart" / "Tidemark.desktop";
    const std::string text = ReadFile(file);
    const auto entry = ParseEntry(text);
    ExpectWellFormed(entry, name);
    EXPECT_EQ(entry.Value("Path"), root.string()) << name;
    EXPECT_EQ(SplitExec(entry.Value("Exec")), std::vector<std::string>{kExecutable}) << name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0) << name;
  }
}

TEST_F(XdgAutostartTest, HostileProgramPathsAreQuotedWhole) {
  const std::string programs[] = {
      "/opt/tide mark/bin/tidemark", "/opt/\"q\"/tidemark",   "/opt/back\\slash/tidemark", "/opt/$HOME/`x`/tidemark",
      "/opt/100%/%u/tidemark",       "/opt/new\nline/tidemark", "/opt/semi;colon|&/tidemark", "/opt/'single'/tidemark",
  };
  for (const auto& program : programs) {
    TempDrive config(false);
    XdgAutostart(drive_, program, config.Root()).Execute("Progman", "", kRequest);
    const auto entry = ParseEntry(ReadFile(config.Root() / "autostart" / "Tidemark.desktop"));
    ExpectWellFormed(entry, program);
    EXPECT_EQ(SplitExec(entry.Value("Exec")), std::vector<std::string>{program}) << program;
  }
}

TEST_F(XdgAutostartTest, NamesBecomeSafeFileNames) {
  XdgAutostart autostart(drive_, kExecutable, config_.Root());
  const std::pair<std::string, std::string> cases[] = {
      {"../../evil", "_.._evil.desktop"},
      {".hidden", "hidden.desktop"},
      {"two\nlines", "two_lines.desktop"},
  };
  for (const auto& [name, file] : cases) {
    fs::remove_all(Autostart());
    autostart.Execute("Progman", "", "[ShowGroup(StartUp,1)][AddItem(C:\\UTIL\\tidemark.exe,\"" + name + "\")]");
    EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{file}) << name;
    EXPECT_EQ(Entry(file).Value("Name"), name);
  }
  EXPECT_EQ(Entries(config_.Root()), std::vector<std::string>{"autostart"});
}

TEST_F(XdgAutostartTest, WritesNothingForWhatItCannotCarryOut) {
  fs::create_directories(temp_.Host("bad\x01" "dir"));
  fs::create_directories(temp_.Host("bad\xff" "utf8"));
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
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(\"C:\\bad\x01" "dir\\tidemark.exe\",Tidemark)]"},
      {"Progman", "", "[ShowGroup(StartUp,1)][AddItem(\"C:\\bad\xff" "utf8\\tidemark.exe\",Tidemark)]"},
      {"Progmann", "", kRequest},
      {"Progman", "StartUp", kRequest},
  };
  XdgAutostart autostart(drive_, kExecutable, config_.Root());
  for (const auto& c : cases) {
    autostart.Execute(c.service, c.topic, c.command);
    EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{}) << c.service << " " << c.topic << " " << c.command;
  }
  // A program path that an Exec key cannot hold.
  XdgAutostart(drive_, "/opt/a=b/tidemark", config_.Root()).Execute("Progman", "", kRequest);
  EXPECT_EQ(Entries(Autostart()), std::vector<std::string>{});
}

// Restores an environment variable at the end of a test.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_)
      ::setenv(name_, value_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST_F(XdgAutostartTest, ConfigurationFolderComesFromTheEnvironment) {
  SavedVariable config("XDG_CONFIG_HOME");
  SavedVariable home("HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(XdgAutostart(drive_, kExecutable).AutostartDirectory(), fs::path("/elsewhere/config/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(XdgAutostart(drive_, kExecutable).AutostartDirectory(), fs::path("/home/someone/.config/autostart"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(XdgAutostart(drive_, kExecutable).AutostartDirectory(), fs::path("/home/someone/.config/autostart"));
  EXPECT_EQ(XdgAutostart(drive_, kExecutable, config_.Root()).AutostartDirectory(), Autostart());
}

// A real desktop launcher reads the entry: the program starts in the directory.
TEST_F(XdgAutostartTest, LauncherStartsTheProgramInTheDirectory) {
  if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gio launcher installed";
  TempDrive base(false);
  const fs::path root = base.Root() / "drive \"C\" 100% $HOME `x` back\\slash";
  // GLib looks for the program before it undoes "%%", so no "%" in this one.
  const fs::path program = base.Root() / "bin dir $PATH `x` \"q\" back\\slash" / "start me";
  const fs::path output = base.Root() / "started.txt";
  fs::create_directories(root / "UTIL");
  fs::create_directories(program.parent_path());
  {
    std::ofstream script(program);
    script << "#!/bin/sh\npwd -P > '" << output.string() << ".tmp'\nmv '" << output.string() << ".tmp' '"
           << output.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  const Drive drive(root, "C:\\");
  XdgAutostart(drive, program, config_.Root()).Execute("Progman", "", kRequest);

  const auto entry = Autostart() / "Tidemark.desktop";
  ASSERT_TRUE(fs::exists(entry));
  ASSERT_EQ(std::system(("timeout 20 gio launch '" + entry.string() + "' >/dev/null 2>&1").c_str()), 0);
  for (int i = 0; i < 100 && !fs::exists(output); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFile(output), fs::canonical(root / "UTIL").string() + "\n");
}

}  // namespace
}  // namespace tidemark
