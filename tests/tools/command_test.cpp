// The boot-sim command as a user runs it: its exit status, what it says on stderr, the files it
// leaves, and a standard output that stays one JSON document with --json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
const std::string kSource = BOOT_SIM_SOURCE_DIR;
const std::string kMachine = kSource + "/machines/default.json";

struct CommandRun {
  int status = -1;
  std::string out, err;
};

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command in `dir` with PATH set to `path_env` (empty: as inherited).
CommandRun RunCommand(const std::vector<std::string> &args, const fs::path &dir, const std::string &path_env = "") {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    if (!path_env.empty()) setenv("PATH", path_env.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(BOOT_SIM_COMMAND)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(BOOT_SIM_COMMAND, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CommandRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadText(out);
  r.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) / (std::string("boot-sim-command-") + info->name() + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // "{dir}" in an argument stands for the test's scratch directory.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    for (auto &a : args)
      if (auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.string());
    return args;
  }
  fs::path dir;
};

// Every argument that cannot be used is refused before anything boots, with exit status 2; a
// file the boots' results cannot go to is named with the reason, after the store is saved, with
// exit status 4; a missing dmidecode is only a note.
TEST_F(Command, ArgumentsAndOutputFiles) {
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string path_env;  // "{dir}": a PATH on which no program is found
    int status;
    std::vector<std::string> stderr_has;
    std::vector<std::string> files_made;  // in the scratch directory
  } cases[] = {
      {"a store that is a directory", {kMachine, "--store", "{dir}"}, "", 2,
       {"boot-sim: --store {dir}: a directory, expected a store file", "nothing was booted"}, {}},
      {"a machine that is a directory", {"{dir}"}, "", 2,
       {"boot-sim: {dir}: /: expected a file, not a directory", "nothing was booted"}, {}},
      {"a scenario that is a directory", {kMachine, "--scenario", "{dir}"}, "", 2,
       {"boot-sim: {dir}: /: expected a file, not a directory", "nothing was booted"}, {}},
      {"a dump that cannot be written keeps the store",
       {kMachine, "--store", "{dir}/kept.store", "--smbios-dump", "{dir}/no/such/folder/table.bin"}, "", 4,
       {"boot-sim: cannot write the SMBIOS table to {dir}/no/such/folder/table.bin: No such file or directory"},
       {"kept.store"}},
      {"a store that cannot be written", {kMachine, "--store", "{dir}/no/such/folder/s.store"}, "", 4,
       {"boot-sim: cannot write the store {dir}/no/such/folder/s.store: No such file or directory"}, {}},
      {"no dmidecode: a note, and the store is saved", {kMachine, "--store", "{dir}/kept.store", "--dmidecode"},
       "{dir}", 0, {"boot-sim: note: dmidecode is not on PATH"}, {"kept.store"}},
      {"a dump written", {kMachine, "--smbios-dump", "table.bin"}, "", 0, {}, {"table.bin"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected = Args(c.stderr_has);
    CommandRun r = RunCommand(Args(c.args), dir, c.path_env.empty() ? "" : dir.string());
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto &e : expected) EXPECT_THAT(r.err, testing::HasSubstr(e));
    if (c.status == 2) EXPECT_EQ(r.out, "");
    else EXPECT_THAT(r.out, testing::StartsWith("machine: "));
    for (const auto &f : c.files_made) {
      EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
      EXPECT_GT(fs::file_size(dir / f), 0u) << f;
      fs::remove(dir / f);
    }
  }
}

// With --json, standard output is one JSON document also with --dmidecode: dmidecode's text is
// inside it.
TEST_F(Command, JsonWithDmidecodeIsOneDocument) {
  const char *path = std::getenv("PATH");
  const std::string path_env = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  CommandRun r = RunCommand({kMachine, "--json", "--dmidecode"}, dir, path_env);
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  EXPECT_EQ(doc["ok"], true);
  if (r.err.find("dmidecode is not on PATH") != std::string::npos) GTEST_SKIP() << "dmidecode is not installed";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(doc["dmidecode"]["status"], 0);
  EXPECT_THAT(doc["dmidecode"]["output"].get<std::string>(), testing::HasSubstr("System Information"));
  // Without --json the same text follows the reports (but for the temporary file's name).
  const std::string decoded = doc["dmidecode"]["output"];
  const size_t table = decoded.find("\nSMBIOS ");
  ASSERT_NE(table, std::string::npos) << decoded;
  CommandRun text = RunCommand({kMachine, "--dmidecode"}, dir, path_env);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, testing::HasSubstr("\n  SMBIOS records:\n"));
  EXPECT_THAT(text.out, testing::EndsWith(decoded.substr(table)));
}

// Boots past the scenario's end are plain: the last boot's events are not done again.
TEST_F(Command, BootsPastTheScenarioAreBootsWithoutEvents) {
  std::ofstream(dir / "unplug.json") << R"({"boots": [{"events": [{"event": "unplug", "device": "stick"}]}]})";
  CommandRun r = RunCommand({kMachine, "--scenario", "unplug.json", "--boots", "3", "--json"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  ASSERT_EQ(doc["boots"].size(), 3u);
  EXPECT_EQ(doc["boots"][0]["events"], nlohmann::json({"unplug stick"}));
  EXPECT_EQ(doc["boots"][1]["events"], nlohmann::json::array());
  EXPECT_EQ(doc["boots"][2]["events"], nlohmann::json::array());
}

}  // namespace

namespace {

// A store exported after the boots and imported into the next run boots as the same store
// (the second run writes nothing); a refused import boots nothing and names the file.
TEST_F(Command, EfivarfsExportAndImport) {
  CommandRun first = RunCommand(Args({kMachine, "--export-efivarfs", "{dir}/tree"}), dir);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(fs::is_regular_file(dir / "tree" / "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
  const size_t files = std::distance(fs::directory_iterator(dir / "tree"), fs::directory_iterator());

  CommandRun second = RunCommand(Args({kMachine, "--import-efivarfs", "{dir}/tree", "--json"}), dir);
  ASSERT_EQ(second.status, 0) << second.err;
  nlohmann::json doc = nlohmann::json::parse(second.out);
  EXPECT_EQ(doc["import"]["format"], "efivarfs");
  EXPECT_EQ(doc["import"]["loaded"].size(), files);
  EXPECT_EQ(doc["import"]["skipped"].size(), 0u);
  EXPECT_EQ(doc["boots"][0]["changes"].size(), 0u);

  CommandRun text = RunCommand(Args({kMachine, "--import-efivarfs", "{dir}/tree"}), dir);
  EXPECT_THAT(text.out, testing::HasSubstr("imported (efivarfs): " + (dir / "tree").string() + ": " +
                                           std::to_string(files) + " non-volatile variables loaded, 0 skipped\n"));

  // A description next to the tree naming it by a relative path: the same import, run from elsewhere.
  std::ofstream(dir / "named.json") << R"({"name": "named", "import": {"efivarfs": "tree"}})";
  fs::create_directories(dir / "elsewhere");
  CommandRun named = RunCommand({(dir / "named.json").string()}, dir / "elsewhere");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_THAT(named.out, testing::HasSubstr("imported (efivarfs): " + (dir / "tree").string() + ": " +
                                            std::to_string(files) + " non-volatile variables loaded, 0 skipped\n"));

  std::ofstream(dir / "tree" / "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::ios::binary) << "\x07";
  CommandRun named_bad = RunCommand({(dir / "named.json").string()}, dir / "elsewhere");
  EXPECT_EQ(named_bad.status, 2);
  EXPECT_THAT(named_bad.err, testing::HasSubstr("boot-sim: " + (dir / "named.json").string() + ": /import/efivarfs: " +
                                                (dir / "tree").string() + "/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c: truncated"));
  CommandRun bad = RunCommand(Args({kMachine, "--import-efivarfs", "{dir}/tree"}), dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, testing::HasSubstr("boot-sim: --import-efivarfs: " + (dir / "tree").string() +
                                          "/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c: truncated: 1 bytes"));
  EXPECT_THAT(bad.err, testing::HasSubstr("nothing was booted"));

  CommandRun full = RunCommand(Args({kMachine, "--export-efivarfs", "{dir}/tree"}), dir);
  EXPECT_EQ(full.status, 2);
  EXPECT_THAT(full.err, testing::HasSubstr("--export-efivarfs " + (dir / "tree").string() + ": not empty"));
  CommandRun missing = RunCommand(Args({kMachine, "--import-dmpstore", "{dir}/none.dmp"}), dir);
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, testing::HasSubstr("--import-dmpstore: " + (dir / "none.dmp").string() + ": cannot read"));
}

// A store carried from one run to the next is said so, with its file and how many variables it
// held, in the text and in the JSON document; a store file not yet made is said so too.
TEST_F(Command, ALoadedStoreIsSaidSo) {
  const std::string store = (dir / "nv.store").string();
  CommandRun first = RunCommand({kMachine, "--store", store, "--quiet"}, dir);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, testing::HasSubstr("\nstore: " + store + " does not exist yet; the machine's own store is used\n"));
  CommandRun second = RunCommand({kMachine, "--store", store, "--quiet"}, dir);
  ASSERT_EQ(second.status, 0) << second.err;
  // What the first run left: the machine's store and what its boot wrote (five options among it).
  EXPECT_THAT(second.out, testing::HasSubstr("\nstore: loaded from " + store + " (10 variables)\n"));
  EXPECT_THAT(second.out, testing::HasSubstr("; nothing changed\n"));
  CommandRun json = RunCommand({kMachine, "--store", store, "--json"}, dir);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["store_loaded"], nlohmann::json({{"file", store}, {"variables", 10}}));
}

TEST_F(Command, ChangesAndQuietExcludeEachOther) {
  CommandRun r = RunCommand({kMachine, "--changes", "--quiet"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "boot-sim: --changes and --quiet exclude each other\n");
}

}  // namespace
