// Child programs on Windows: a real console child (korvel_child_probe) with
// its three pipes, its exit code, and its end when stopped.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/windows/processes_windows.h"

namespace korvel::platform::windows_backend {
namespace {

// Everything a stream gives until its end.
std::string readAll(ChildProcess& child, ChildStream stream) {
  std::string out;
  std::uint8_t buffer[256];
  while (true) {
    auto n = child.read(stream, buffer);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

struct Ran {
  std::string out, err;
  ChildExit exit;
};

Ran run(SpawnRequest request) {
  WindowsProcesses processes;
  auto child = processes.spawn(request);
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return {};
  std::string err;
  std::thread errors([&] { err = readAll(**child, ChildStream::Stderr); });
  std::string out = readAll(**child, ChildStream::Stdout);
  errors.join();
  EXPECT_TRUE((*child)->waitForExit());
  auto exit = (*child)->collect();
  EXPECT_TRUE(exit);
  return {out, err, exit.value_or(ChildExit{})};
}

SpawnRequest probe(std::vector<std::string> args, bool inherit = true,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  SpawnRequest request;
  request.program = KORVEL_CHILD_PROBE;
  request.args = std::move(args);
  request.inheritEnvironment = inherit;
  request.env = std::move(env);
  return request;
}

TEST(WindowsProcesses, OutputLinesAndExitCode) {
  Ran r = run(probe({"out:first line", "err:to stderr", "out:second", "exit:3"}));
  EXPECT_EQ(r.out, "first line\r\nsecond\r\n");
  EXPECT_EQ(r.err, "to stderr\r\n");
  EXPECT_EQ(r.exit.code, 3);
  EXPECT_EQ(r.exit.signal, std::nullopt);
}

TEST(WindowsProcesses, ArgumentsArriveAsGiven) {
  const std::vector<std::string> args = {"plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\\"slash",
                                         "tab\there", "C:\\Program Files\\x\\"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  Ran r = run(probe(all));
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\r\n";
  EXPECT_EQ(r.out, expected);
}

TEST(WindowsProcesses, EnvironmentAndWorkingFolder) {
  // Given variables only: the child starts with nothing else.
  EXPECT_EQ(run(probe({"env:KORVEL_A", "env:PATH"}, false, {{"KORVEL_A", "1"}})).out, "KORVEL_A=1\r\nPATH unset\r\n");
  // Inherited, with a variable replaced whatever the case of its name.
  SetEnvironmentVariableW(L"KORVEL_INHERITED", L"old");
  SpawnRequest inherited = probe({"env:KORVEL_INHERITED", "env:PATH"});
  inherited.env = {{"korvel_inherited", "new"}};
  std::string out = run(inherited).out;
  EXPECT_TRUE(out.starts_with("KORVEL_INHERITED=new\r\nPATH=")) << out;
  SetEnvironmentVariableW(L"KORVEL_INHERITED", nullptr);

  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  SpawnRequest inFolder = probe({"cwd"});
  inFolder.cwd = "C:\\windows";
  EXPECT_EQ(run(inFolder).out.size() > 0, true);
  std::string cwd = run(inFolder).out;
  EXPECT_TRUE(_stricmp(cwd.c_str(), "C:\\windows\r\n") == 0) << cwd;
}

TEST(WindowsProcesses, InputReachesTheChild) {
  WindowsProcesses processes;
  auto child = processes.spawn(probe({"line", "exit:0"}));
  ASSERT_TRUE(child) << child.error().text();
  std::string text = "from the parent\n";
  ASSERT_TRUE((*child)->writeInput({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  EXPECT_EQ(readAll(**child, ChildStream::Stdout), "from the parent\r\n") << "the child writes in text mode";
  ASSERT_TRUE((*child)->waitForExit());
  EXPECT_EQ((*child)->collect()->code, 0);
}

TEST(WindowsProcesses, StoppedChildEndsWithCodeOne) {
  WindowsProcesses processes;
  auto child = processes.spawn(probe({"out:started", "sleep:60000"}));
  ASSERT_TRUE(child) << child.error().text();
  std::uint8_t buffer[64];
  auto n = (*child)->read(ChildStream::Stdout, buffer);
  ASSERT_TRUE(n && *n > 0) << "the child runs";
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE((*child)->stop());
  ASSERT_TRUE((*child)->waitForExit());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  auto exit = (*child)->collect();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  EXPECT_TRUE((*child)->stop()) << "a collected child is left alone";
}

TEST(WindowsProcesses, CancelledReadsEnd) {
  WindowsProcesses processes;
  auto child = processes.spawn(probe({"sleep:60000"}));
  ASSERT_TRUE(child) << child.error().text();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (*child)->cancelIo();
  });
  std::uint8_t buffer[64];
  auto n = (*child)->read(ChildStream::Stdout, buffer);
  canceller.join();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE((*child)->stop());
  EXPECT_TRUE((*child)->waitForExit());
}

TEST(WindowsProcesses, MissingProgramFails) {
  WindowsProcesses processes;
  SpawnRequest missing;
  missing.program = "C:\\no\\such\\program.exe";
  auto child = processes.spawn(missing);
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().text().ends_with("(os error 3)") || child.error().text().ends_with("(os error 2)"))
      << child.error().text();
}

TEST(WindowsProcessesCommandLine, QuotesByTheRunTimeRules) {
  struct Case {
    std::vector<std::wstring> args;
    std::wstring line;
  } cases[] = {
      {{}, L"\"p.exe\""},
      {{L"a", L"b c"}, L"\"p.exe\" a \"b c\""},
      {{L""}, L"\"p.exe\" \"\""},
      {{L"a\"b"}, L"\"p.exe\" a\\\"b"},
      {{L"a\\\\\"b"}, L"\"p.exe\" a\\\\\\\\\\\"b"},
      {{L"dir\\"}, L"\"p.exe\" dir\\"},
      {{L"my dir\\"}, L"\"p.exe\" \"my dir\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(commandLine(L"p.exe", c.args).value_or(L"?"), c.line);
  EXPECT_FALSE(commandLine(L"a\"b.exe", {}));
}

TEST(WindowsProcessesCommandLine, EnvironmentBlockIsSortedWithoutCase) {
  std::wstring block = environmentBlock({{L"b", L"2"}, {L"A", L"1"}, {L"_x", L"3"}, {L"Path", L"p"}});
  EXPECT_EQ(block, std::wstring(L"A=1\0b=2\0Path=p\0_x=3\0\0", 21));
  EXPECT_EQ(environmentBlock({}), std::wstring(L"\0\0", 2));
}

}  // namespace
}  // namespace korvel::platform::windows_backend
