// "Shell" with real child programs (the POSIX shell) and a recording opener.

#include "commands/shell.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/reply_script.h"
#include "commands/child_process.h"
#include "support/bridge_harness.h"
#include "support/test_drive.h"

namespace korvel::commands {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Drives the Shell module through the bridge, starting real child programs and recording what
// would be opened on the desktop. In the fixture, execute() starts a child and answers with its
// pid, and events() then runs the main thread's pending work and collects what the child sent, up
// to its Terminated event. The opener, process counter and child registry are shared with the
// module, so a test can see whether a request got as far as the system. Children outlive a single
// command, so the fixture shuts the registry down before its members go.
class RecordingOpener final : public platform::ShellOpen {
 public:
  // The request is recorded before the refusal, so a test can tell a request the desktop turned
  // down from one that never reached it.
  base::Result<void> open(const platform::OpenRequest& r) const override {
    std::lock_guard lock(mutex);
    opened.push_back(r);
    if (r.path.ends_with("/refused")) return std::unexpected(base::osError("Refused by the desktop", 95));
    return {};
  }
  // Mutable, like the list below, because open() is const and still has to lock and record.
  mutable std::mutex mutex;
  mutable std::vector<platform::OpenRequest> opened;
};

// Passes calls on to the real implementation and counts the spawns, which lets a test prove that a
// refused command started nothing.
class CountingProcesses final : public platform::Processes {
 public:
  explicit CountingProcesses(std::shared_ptr<platform::Processes> inner) : inner(std::move(inner)) {}
  base::Result<std::shared_ptr<platform::ChildProcess>> spawn(const platform::SpawnRequest& request) const override {
    // Counted before the call, so a spawn that fails counts as well.
    ++spawns;
    return inner->spawn(request);
  }
  base::Result<void> startDetached(const std::string& p, const std::vector<std::string>& a) const override {
    return inner->startDetached(p, a);
  }
  std::vector<std::string> ownArguments() const override { return {}; }
  std::shared_ptr<platform::Processes> inner;
  mutable std::atomic<int> spawns{0};
};

// Replaces the production shell scope with the single entry "sh". Any other program name is
// therefore refused in the fixture's tests.
descriptor::AppDescriptor descriptorWithShell() {
  auto literals = descriptor::productionLiterals();
  literals.shellScope = {{"sh", "sh", false, std::nullopt}};
  return *descriptor::buildDescriptor(literals);
}

// True once the process can no longer run. Children are real processes, so this asks the kernel
// through /proc and not the registry under test.
bool processGone(int pid) {
  // Gone, or a zombie waiting for whoever adopted it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // No stat file means that no process has this pid any more.
  if (!std::getline(stat, text)) return true;
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // spaces or a ")". Searching from the end finds the real closing one: in "12 (a) b) Z 1" the
  // letter two places after the last ")" is Z.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The reply scripts one evaluation holds.
std::vector<std::string> unbatched(const std::string& script) {
  // A script that is not part of a batch is handed back whole.
  if (!script.starts_with("try{")) return {script};
  std::vector<std::string> out;
  std::string_view rest = script;
  while (!rest.empty()) {
    // Each piece of a batch is "try{", the script, then kBatchGuard. For "try{x" and the guard,
    // end is 5, so one character is taken from position 4, and the rest starts after the guard.
    // The loop relies on every piece ending with that guard.
    auto end = rest.find(kBatchGuard);
    out.emplace_back(rest.substr(4, end - 4));
    rest.remove_prefix(end + kBatchGuard.size());
  }
  return out;
}

class ShellModule : public ::testing::Test {
 protected:
  // The scope is built from the same descriptor the harness gets, so the programs allowed and the
  // descriptor behind the bridge agree.
  ShellModule()
      : scope(std::make_shared<scope::ShellScope>(*scope::ShellScope::build(descriptor, *drive.knownFolders()))),
        harness(descriptor, "https://app.korvel.com/login", services()) {}
  // Runs before any member is destroyed, so children still alive at the end of a test are stopped
  // while the harness and the drive exist.
  ~ShellModule() override { registry->shutdown(); }

  commands::ModuleServices services() {
    commands::ModuleServices s;
    s.knownFolders = drive.knownFolders();
    s.shellScope = scope;
    s.shellOpen = opener;
    s.processes = processes;
    s.childRegistry = registry;
    return s;
  }

  // Starts a program and returns the answer, whose value is the pid on success. Null options leave
  // the key out of the message altogether. That matters, because an explicit "options": null is an
  // error of its own, as the table of refusals shows.
  testing::BridgeHarness::Answer execute(const Json& args, Json options = nullptr, std::string program = "sh") {
    Json m = {{"cmd", "execute"}, {"program", program}, {"args", args}, {"onEventFn", kEvents}};
    if (!options.is_null()) m["options"] = options;
    return harness.answer("Shell", m);
  }

  // The child's events, in order, up to Terminated (or `limit` events).
  std::vector<Json> events(std::size_t limit = SIZE_MAX) {
    // Generous: 200,000 lines through the sanitizer build on a busy host took 23 s.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      harness.mainThread.runPending();
      for (const auto& script : harness.view->scripts)
        longestScript = std::max(longestScript, script.size());
      for (const auto& script : harness.view->scripts)
        for (const auto& one : unbatched(script))
          if (auto reply = testing::decodeReply(one); reply && reply->id == kEvents) seen.push_back(reply->value);
      harness.view->scripts.clear();
      if (!seen.empty() && (seen.back()["event"] == "Terminated" || seen.size() >= limit)) break;
      std::this_thread::sleep_for(1ms);
    }
    return std::exchange(seen, {});
  }

  static constexpr std::uint64_t kEvents = 77;
  testing::TestDrive drive;
  descriptor::AppDescriptor descriptor = descriptorWithShell();
  std::shared_ptr<scope::ShellScope> scope;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<CountingProcesses> processes = std::make_shared<CountingProcesses>(drive.processes());
  std::shared_ptr<ChildRegistry> registry = std::make_shared<ChildRegistry>();
  testing::BridgeHarness harness;
  std::vector<Json> seen;
  std::size_t longestScript = 0;  // of the scripts events() has seen
};

// The newline that ended a line is not part of the payload, but a carriage return is.
Json line(std::string_view stream, std::string text) { return {{"event", stream}, {"payload", text}}; }
// The signal is null unless given. The code is Json so that it compares directly with the event.
Json terminated(Json code, Json signal = nullptr) {
  return {{"event", "Terminated"}, {"payload", {{"code", code}, {"signal", signal}}}};
}

TEST_F(ShellModule, OpenChecksTheProgramNameAndTheOpenRuleBeforeTheDesktopSeesIt) {
  const std::string validation =
      "shell error: failed to open: Scoped command argument at position 0 was found, but failed regex validation "
      "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";
  struct Case {
    Json message;
    std::string error;  // empty: opened
    // The name the desktop should receive, which is not the page's spelling: "Google Chrome"
    // arrives as "google-chrome". It stays empty when the page names no program.
    std::optional<std::string> program;
  } cases[] = {
      {{{"path", "https://docs.korvel.com/"}}, "", std::nullopt},
      {{{"path", "mailto:ann@example.com"}, {"with", nullptr}}, "", std::nullopt},
      {{{"path", "https://docs"}, {"with", "Firefox"}}, "", "firefox"},
      {{{"path", "https://docs"}, {"with", "Google Chrome"}}, "", "google-chrome"},
      {{{"path", "https://docs"}, {"with", "edge"}}, "unknown program name: edge", std::nullopt},
      {{{"path", "https://docs"}, {"with", "EDGE"}}, "unknown program name: EDGE", std::nullopt},
      {{{"path", "file:///C:/x"}}, validation, std::nullopt},
      {{{"path", "C:\\x.txt"}}, validation, std::nullopt},
      {{{"path", "tel:+4930"}}, validation, std::nullopt},
      {{{"path", std::string("https://a\0b", 11)}},
       "shell error: failed to open: Scoped shell IO error: path contains NUL byte(s)", std::nullopt},
      {{{"path", "https://docs/refused"}},
       "shell error: failed to open: Scoped shell IO error: Refused by the desktop (os error 95)", std::nullopt},
  };
  for (const auto& c : cases) {
    // One opener serves all rows, so what the previous row recorded has to go first.
    opener->opened.clear();
    Json m = c.message;
    m["cmd"] = "open";
    auto a = harness.answer("Shell", m);
    // The refused address passes every check and fails only at the desktop, so it must have been
    // recorded even though its answer is an error.
    if (c.error.empty() || c.error.find("Refused") != std::string::npos) {
      ASSERT_EQ(opener->opened.size(), 1u) << m.dump();
      EXPECT_EQ(opener->opened[0].path, m["path"]);
      EXPECT_EQ(opener->opened[0].program, c.program);
    } else {
      EXPECT_TRUE(opener->opened.empty()) << m.dump();
    }
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << m.dump() << " " << a.value.dump();
      EXPECT_EQ(a.value, nullptr);
    } else {
      EXPECT_FALSE(a.ok) << m.dump();
      EXPECT_EQ(a.value, c.error) << m.dump();
    }
  }
}

// Without a program the quoted path is itself the file to open. With one, the program is the file
// and the path moves to the parameters.
TEST(ShellExecuteArgs, PathIsQuotedAndTheProgramIsTheFileWhenGiven) {
  auto plain = shellExecuteArgs({"https://x", std::nullopt});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->file, "\"https://x\"");
  EXPECT_EQ(plain->parameters, std::nullopt);
  auto with = shellExecuteArgs({"https://x", "firefox"});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->file, "firefox");
  EXPECT_EQ(with->parameters, "\"https://x\"");
  EXPECT_EQ(shellExecuteArgs({std::string("a\0", 2), std::nullopt}).error().text(), "path contains NUL byte(s)");
}

// The quoted path stays one argument of the program's command line: a quote
// inside it cannot close the quoting and add arguments, and backslashes at its
// end cannot escape the closing quote.
TEST(ShellExecuteArgs, PathCannotBreakOutOfItsQuotes) {
  // A quote becomes %22. Backslashes are doubled only in front of the closing quote, so one at the
  // end becomes two and two become four, while the first one in "\a\" stays single.
  struct Case {
    std::string path, quoted;
  } cases[] = {
      {R"(https://x" --new-window "https://y)", R"("https://x%22 --new-window %22https://y")"},
      {R"(https://x/\)", R"("https://x/\\")"},
      {R"(https://x/\\)", R"("https://x/\\\\")"},
      {R"(https://x/\a\)", R"("https://x/\a\\")"},
      {R"(mailto:a"b)", R"("mailto:a%22b")"},
  };
  for (const auto& c : cases) {
    // The same quoting has to hold in both places the path can end up, the file and the
    // parameters.
    for (std::optional<std::string> program : {std::optional<std::string>(), std::optional<std::string>("firefox")}) {
      auto args = shellExecuteArgs({c.path, program});
      ASSERT_TRUE(args) << c.path;
      EXPECT_EQ(program ? *args->parameters : args->file, c.quoted) << c.path;
    }
  }
}

TEST_F(ShellModule, RefusalsAndBadArgumentsStartNothing) {
  // Null and absent are different things here. "args" may be null but must be present, whereas
  // "options" may be absent but must not be null. A list with a single element that is not a
  // string, as in "a", 1, is refused as a whole.
  struct Case {
    Json message;
    std::string error;
  } cases[] = {
      {{{"program", "node"}, {"args", nullptr}}, "program not allowed on the configured shell scope: node"},
      {{{"program", "sh"}, {"args", nullptr}, {"options", {{"sidecar", true}}}},
       "sidecar not configured under `sidecars`: sh"},
      {{{"program", "sh"}, {"args", {"-c", "true"}}, {"options", {{"encoding", "klingon"}}}},
       "unknown encoding klingon"},
      {{{"program", "sh"}, {"args", 5}}, "data did not match any variant of untagged enum ExecuteArgs"},
      {{{"program", "sh"}, {"args", {"a", 1}}}, "data did not match any variant of untagged enum ExecuteArgs"},
      {{{"program", "sh"}}, "missing field `args`"},
      {{{"program", "sh"}, {"args", nullptr}, {"options", nullptr}},
       "invalid type: null, expected struct CommandOptions"},
      {{{"program", "sh"}, {"args", nullptr}, {"options", {{"sidecar", nullptr}}}},
       "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    Json m = c.message;
    m["cmd"] = "execute";
    m["onEventFn"] = kEvents;
    auto a = harness.answer("Shell", m);
    EXPECT_FALSE(a.ok) << m.dump();
    EXPECT_EQ(a.value, c.error) << m.dump();
  }
  // Checked once after the loop, since the counter adds up over all rows.
  EXPECT_EQ(processes->spawns, 0);

  // Writing to or killing a pid that is not a running child is no error: the answer is ok with
  // null. A page can therefore lose the race against a child that is just ending without seeing a
  // failure.
  auto write = harness.answer("Shell", {{"cmd", "stdinWrite"}, {"pid", 12345}, {"buffer", "x"}});
  EXPECT_TRUE(write.ok);
  EXPECT_EQ(write.value, nullptr);
  auto kill = harness.answer("Shell", {{"cmd", "killChild"}, {"pid", 12345}});
  EXPECT_TRUE(kill.ok);
  EXPECT_EQ(kill.value, nullptr);
  // A buffer is either text or a list of byte values, so an object fits neither.
  auto badBuffer = harness.answer("Shell", {{"cmd", "stdinWrite"}, {"pid", 1}, {"buffer", {{"a", 1}}}});
  EXPECT_EQ(badBuffer.value, "data did not match any variant of untagged enum Buffer");
}

TEST_F(ShellModule, OutputLinesAndErrorsArriveInOrderWithTerminatedLast) {
  // A lone carriage return ends a line too, which is how progress output arrives piece by piece:
  // "50%\r60%\r" gives two events. In "a\r\nb\n" the pair ends just one line, and its "\r" stays
  // in the payload.
  auto pid = execute({"-c", "printf 'a\\r\\nb\\n'; printf 'oops\\n' >&2; printf '50%%\\r60%%\\r' ; exit 3"});
  ASSERT_TRUE(pid.ok) << pid.value.dump();
  EXPECT_TRUE(pid.value.is_number_unsigned());
  auto got = events();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), terminated(3));
  std::vector<Json> out, err;
  // The two streams are read separately, so nothing fixes their order relative to each other.
  // Sorting them apart checks the order within each one, and Terminated goes with the standard
  // output.
  for (const auto& e : got) (e["event"] == "Stdout" ? out : e["event"] == "Stderr" ? err : out).push_back(e);
  EXPECT_EQ(out, (std::vector<Json>{line("Stdout", "a\r"), line("Stdout", "b"), line("Stdout", "50%\r"),
                                     line("Stdout", "60%\r"), terminated(3)}));
  EXPECT_EQ(err, (std::vector<Json>{line("Stderr", "oops")}));
}

TEST_F(ShellModule, DecodingFailuresAndEncodingsReachThePageAsTheirOwnEvents) {
  // The octal 377 is a byte that can never occur in UTF-8. That line becomes an Error event and
  // reading goes on. "last" has no newline and must still arrive before Terminated.
  ASSERT_TRUE(execute({"-c", "printf 'ok\\n\\377\\nlast'"}).ok);
  EXPECT_EQ(events(), (std::vector<Json>{line("Stdout", "ok"),
                                         {{"event", "Error"}, {"payload", "invalid utf-8 sequence of 1 bytes from index 0"}},
                                         line("Stdout", "last"), terminated(0)}));
  // UTF-16 with a byte-order mark on every line.
  ASSERT_TRUE(execute({"-c", "printf '\\377\\376a\\000\\n\\000\\377\\376b\\000\\n\\000'"}, {{"encoding", " UTF-16 "}}).ok);
  // The encoding name is accepted in spite of the spaces around it, and neither the mark nor the
  // zero byte after each newline shows up in the text.
  EXPECT_EQ(events(), (std::vector<Json>{line("Stdout", "a"), line("Stdout", "b"), terminated(0)}));
}

// Events reach the page in scripts its engine holds: a line too long for it
// is reported in its place, and many short lines are cut into batches.
TEST_F(ShellModule, OutputIsSentInScriptsThePagesEngineHolds) {
  harness.view->maxScript = 3000;
  ASSERT_TRUE(execute({"-c", "printf 'a%.0s' $(seq 5000); printf '\\nnext\\n'; for i in $(seq 300); do echo line-$i; done"}).ok);
  auto got = events();
  ASSERT_EQ(got.size(), 303u);
  EXPECT_EQ(got[0], (Json{{"event", "Error"}, {"payload", lineTooLong(5000)}}));
  EXPECT_EQ(got[1], line("Stdout", "next"));
  EXPECT_EQ(got[301], line("Stdout", "line-300"));
  EXPECT_LE(longestScript, 3000u);
}

#ifndef _WIN32  // the POSIX shell, and this process's memory as Linux reports it
// The most memory this process has held since the last reset, in bytes.
std::size_t peakMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A child that never ends its line costs the shell no more than the longest
// line the page could be given; the line is reported with its length, and the
// lines around it, the longest deliverable one among them, arrive whole.
TEST_F(ShellModule, ALineThatNeverEndsCostsNoMoreMemoryThanTheLongestLineThePageCouldBeGiven) {
  harness.view->maxScript = 3000;
  std::size_t longest = 0;
  while (bridge::replyScript(kEvents, ChildEvent{ChildEvent::Kind::Stdout, std::string(longest + 1, 'a'), {}}.json())
             .size() <= 3000)
    ++longest;
  constexpr std::size_t kEndless = std::size_t{64} << 20;
  resetPeakMemory();
  const std::size_t before = peakMemory();
  ASSERT_TRUE(execute({"-c", "printf 'a%.0s' $(seq " + std::to_string(longest) + "); echo; printf 'a%.0s' $(seq " +
                                 std::to_string(longest + 1) + "); echo; head -c " + std::to_string(kEndless) +
                                 " /dev/zero | tr '\\0' x; printf '\\nafter\\n'"})
                  .ok);
  auto got = events();
  const std::size_t growth = peakMemory() - before;
  EXPECT_EQ(got, (std::vector<Json>{line("Stdout", std::string(longest, 'a')),
                                    {{"event", "Error"}, {"payload", lineTooLong(longest + 1)}},
                                    {{"event", "Error"}, {"payload", lineTooLong(kEndless)}}, line("Stdout", "after"),
                                    terminated(0)}));
  EXPECT_LT(growth, kEndless / 8) << "peak memory grew by " << growth << " bytes";
}
#endif

TEST_F(ShellModule, EnvironmentIsEmptyWithoutEnvAndInheritedWithIt) {
  // HOME has to be set for the tests themselves, or the inherited half below would have nothing to
  // compare with.
  ASSERT_NE(std::getenv("HOME"), nullptr);
  // The form ${NAME-unset} prints "unset" only when the variable does not exist, so an empty value
  // would be told apart from a missing one.
  const Json script = {"-c", "echo \"${HOME-unset} ${KORVEL_X-unset}\""};
  ASSERT_TRUE(execute(script).ok);
  EXPECT_EQ(events(), (std::vector<Json>{line("Stdout", "unset unset"), terminated(0)}));
  ASSERT_TRUE(execute(script, {{"env", {{"KORVEL_X", "1"}}}}).ok);
  EXPECT_EQ(events(), (std::vector<Json>{line("Stdout", std::string(std::getenv("HOME")) + " 1"), terminated(0)}));
  const std::string home = drive.c() + "\\Users\\Ann";
  // The page gives the folder as a drive path, and the child has to start in the matching native
  // folder, which is what pwd prints.
  ASSERT_TRUE(execute({"-c", "pwd"}, {{"cwd", home}}).ok);
  EXPECT_EQ(events(), (std::vector<Json>{line("Stdout", drive.native(home).string()), terminated(0)}));
}

TEST_F(ShellModule, ABareProgramNameIsFoundOnTheShellsOwnSearchPathNotThePages) {
  // A page that could name the search path would pick the program that runs.
  const std::string fake = drive.c() + "\\fake";
  std::filesystem::create_directories(drive.native(fake));
  const auto impostor = drive.native(fake + "\\sh");
  std::ofstream(impostor) << "#!/bin/sh\necho impostor\n";
  // Without the execute permission a search would pass the file over, and the test would succeed
  // for the wrong reason.
  std::filesystem::permissions(impostor, std::filesystem::perms(0755));
  // The page's PATH holds only the impostor's folder, so the output "real" shows that it played no
  // part in finding sh.
  ASSERT_TRUE(execute({"-c", "echo real"}, {{"env", {{"PATH", drive.native(fake).string()}}}}).ok);
  EXPECT_EQ(events(), (std::vector<Json>{line("Stdout", "real"), terminated(0)}));
}

TEST_F(ShellModule, AWindowRunsAtMost32ChildrenAtOnce) {
  std::vector<std::uint32_t> pids;
  for (int i = 0; i < 32; ++i) {
    // With exec the shell turns into the sleep, so each pid stands for exactly one process.
    auto started = execute({"-c", "exec sleep 300"});
    ASSERT_TRUE(started.ok) << i << ": " << started.value;
    pids.push_back(started.value.get<std::uint32_t>());
  }
  const int spawned = processes->spawns;
  auto refused = execute({"-c", "echo never"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "too many running programs: a window may run 32 at once");
  // The refusal has to come before the spawn, not after a child was started and stopped again.
  EXPECT_EQ(processes->spawns, spawned);

  // Another window (one of the shell's own pages) has places of its own.
  auto other = std::make_shared<testing::FakeWebView>("other", std::string(testing::kLocalOrigin) + "/");
  harness.bridge.receive(other, R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Shell",)"
                                R"("message":{"cmd":"execute","program":"sh","args":["-c","exec sleep 300"],"onEventFn":5}})");
  std::optional<testing::DecodedReply> reply;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !reply && std::chrono::steady_clock::now() < deadline;) {
    harness.mainThread.runPending();
    for (const auto& script : other->scripts) reply = testing::decodeReply(script);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(reply);
  // The raw message names 1 as its success callback and 2 as its error callback, so the id alone
  // tells that the child was started.
  EXPECT_EQ(reply->id, 1u) << reply->value;

  // A place comes free once a child has ended.
  ASSERT_TRUE(harness.answer("Shell", {{"cmd", "killChild"}, {"pid", pids.back()}}).ok);
  EXPECT_EQ(events(), (std::vector<Json>{terminated(1)}));
  testing::BridgeHarness::Answer again;
  // The place may be given back slightly after the Terminated event reaches the page, so the start
  // is tried again for up to ten seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    again = execute({"-c", "exec sleep 300"});
    if (again.ok) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(again.ok) << again.value;
}

TEST(ShellPrograms, BatchFilesAreNeverStarted) {
  // A batch file runs through the command interpreter, which reads its
  // arguments by rules of its own: no argument check can hold there.
  testing::TestDrive drive;
  auto literals = descriptor::productionLiterals();
  // Three spellings that must all be caught: the plain extension, the other one in capitals, and a
  // name with dots and a space at the end, which Windows strips when it opens a file.
  literals.shellScope = {{"build", "C:\\tools\\build.bat", false, std::nullopt},
                         {"make", "make.CMD", false, std::nullopt},
                         {"dotted", "C:\\tools\\run.bat. .", false, std::nullopt}};
  auto d = *descriptor::buildDescriptor(literals);
  auto processes = std::make_shared<CountingProcesses>(drive.processes());
  commands::ModuleServices s;
  s.knownFolders = drive.knownFolders();
  s.shellScope = std::make_shared<scope::ShellScope>(*scope::ShellScope::build(d, *drive.knownFolders()));
  s.processes = processes;
  s.childRegistry = std::make_shared<ChildRegistry>();
  testing::BridgeHarness h(d, "https://app.korvel.com/login", s);
  for (std::string_view name : {"build", "make", "dotted"}) {
    auto a = h.answer("Shell", {{"cmd", "execute"}, {"program", name}, {"args", nullptr}, {"onEventFn", 5}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value, "batch files are not started as programs: " + std::string(name)) << name;
  }
  EXPECT_EQ(processes->spawns, 0);
}

TEST_F(ShellModule, InputWrittenComesBackAndAKilledChildEndsWithCodeOne) {
  auto echo = execute({"-c", "read a; echo \"got $a\"; read b; echo \"got $b\""});
  ASSERT_TRUE(echo.ok);
  auto pid = echo.value.get<std::uint32_t>();
  EXPECT_TRUE(harness.answer("Shell", {{"cmd", "stdinWrite"}, {"pid", pid}, {"buffer", "one\n"}}).ok);
  // Waiting for the first reply shows that the text reached the child before the second write is
  // sent.
  EXPECT_EQ(events(1), (std::vector<Json>{line("Stdout", "got one")}));
  // The same command with a list of bytes, which the child reads as "two" and a newline.
  EXPECT_TRUE(harness.answer("Shell", {{"cmd", "stdinWrite"}, {"pid", pid}, {"buffer", {116, 119, 111, 10}}}).ok);
  EXPECT_EQ(events(), (std::vector<Json>{line("Stdout", "got two"), terminated(0)}));

  auto sleeper = execute({"-c", "echo ready; exec sleep 30"});
  ASSERT_TRUE(sleeper.ok);
  // Once "ready" has arrived the child is certainly running, so the kill below hits a live
  // process.
  EXPECT_EQ(events(1), (std::vector<Json>{line("Stdout", "ready")}));
  auto kill = harness.answer("Shell", {{"cmd", "killChild"}, {"pid", sleeper.value}});
  EXPECT_TRUE(kill.ok);
  EXPECT_EQ(events(), (std::vector<Json>{terminated(1)}));
  // Gone from the table: a second kill finds nothing.
  EXPECT_TRUE(harness.answer("Shell", {{"cmd", "killChild"}, {"pid", sleeper.value}}).ok);
}

TEST_F(ShellModule, StoppingAChildStopsWhatItStartedToo) {
  // The shell ends at once; its background sleep keeps the pipes open.
  auto started = execute({"-c", "sleep 300 & echo $!"});
  ASSERT_TRUE(started.ok);
  auto first = events(1);
  ASSERT_EQ(first.size(), 1u);
  // The shell prints the pid of its background job, which is the only way to learn it, since the
  // module reports just the pid of the shell.
  const int grandchild = std::stoi(first[0]["payload"].get<std::string>());
  EXPECT_FALSE(processGone(grandchild));
  // The shell has ended (it stays unreleased until its streams end).
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Waits until the shell itself is dead, so that the kill below has only the grandchild left to
  // stop.
  while (!processGone(started.value.get<int>()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // The pid must still be known here, because the child is kept until its streams end. Stopping it
  // has to reach the whole family, not just the process with that pid.
  EXPECT_TRUE(harness.answer("Shell", {{"cmd", "killChild"}, {"pid", started.value}}).ok);
  EXPECT_EQ(events(), (std::vector<Json>{terminated(0)}));  // the shell itself had ended with 0
  deadline = std::chrono::steady_clock::now() + 5s;
  while (!processGone(grandchild) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(processGone(grandchild));
}

TEST_F(ShellModule, ShutdownStopsEveryChildAndWaitsForItsThreads) {
  auto started = execute({"-c", "exec sleep 300"});
  ASSERT_TRUE(started.ok);
  const int pid = started.value.get<int>();
  auto before = std::chrono::steady_clock::now();
  // The fixture's destructor calls this again, so a second shutdown has to be harmless.
  registry->shutdown();
  // The child would sleep for 300 seconds, so a short wait proves that it was stopped and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  // Asked once, without a waiting loop: the child must be gone by the time shutdown() returns.
  EXPECT_TRUE(processGone(pid));
}

TEST_F(ShellModule, AFastChildIsHeldBackWhileThePageIsBehindAndLosesNoLine) {
  // Far more output than the pipe and the relay hold together.
  constexpr int kLines = 200000;
  // Because of exec the pid belongs to seq, so the check below looks at the writer itself and not
  // at a shell around it.
  auto started = execute({"-c", "exec seq 1 " + std::to_string(kLines)});
  ASSERT_TRUE(started.ok);
  // While the UI thread does not run, the child cannot finish writing.
  std::this_thread::sleep_for(500ms);
  // If the output were gathered without limit, seq would have had time to finish. That it is still
  // there shows the full pipe holding it back.
  EXPECT_FALSE(processGone(started.value.get<int>()));
  auto got = events();
  // One event for each line, plus Terminated.
  ASSERT_EQ(got.size(), kLines + 1u);
  // Stops at the first wrong line, so one lost line is reported once and not for all the lines
  // after it.
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], line("Stdout", std::to_string(i + 1))) << i;
  EXPECT_EQ(got.back(), terminated(0));
}

}  // namespace
}  // namespace korvel::commands
