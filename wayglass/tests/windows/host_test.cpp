// wayglass_host.exe with the built plug-in against the prefix's real WinINet
// and registry. Wine keeps one set of settings (it ignores the connection
// name and has no RAS entries), so these cover the LAN path only.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "internet_settings.h"
#include "system_proxy.h"

namespace {

using wayglass_test::ReadProxyValues;

struct HostRun {
  DWORD exit_code;
  std::string output;
};

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path);
  return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

// One argument as CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

HostRun RunHost(const std::vector<std::wstring>& arguments) {
  const std::wstring directory = ProgramDirectory();
  std::wstring command = Quote(directory + L"wayglass_host.exe");
  for (const auto& argument : arguments) command += L" " + Quote(argument);

  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  Handle read_end, write_end;
  if (!CreatePipe(&read_end.value, &write_end.value, &inherit, 0)) return {~0u, "no pipe"};
  SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end.value;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                      &startup, &process)) {
    return {~0u, "not started"};
  }
  Handle process_handle{process.hProcess}, thread_handle{process.hThread};
  CloseHandle(write_end.value);
  write_end.value = nullptr;

  // The output is one short line, well inside the pipe's buffer.
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    return {~0u, "timed out"};
  }
  HostRun run{0, ""};
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end.value, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    run.output.append(buffer, got);
  }
  return run;
}

HostRun Proxy(const std::wstring& method, const std::wstring& arguments = L"") {
  std::vector<std::wstring> all = {L"wayglass_plugin.dll", method};
  if (!arguments.empty()) all.push_back(arguments);
  return RunHost(all);
}

const std::wstring kStart = LR"({"port":7890,"bypassDomain":["localhost","10.*"]})";

class HostTest : public ::testing::Test {
 protected:
  const wayglass_test::InternetSettingsGuard guard_;
};

TEST_F(HostTest, StartProxyPointsTheUserSettingsAtTheLocalPort) {
  const HostRun run = Proxy(L"StartProxy", kStart);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output, "success true\n");
  const auto values = ReadProxyValues();
  EXPECT_EQ(values.enable, DWORD{1});
  EXPECT_EQ(values.server, std::wstring(L"127.0.0.1:7890"));
}

TEST_F(HostTest, StopProxyWithTheMatchingPortSwitchesToDirectAndKeepsTheServer) {
  ASSERT_EQ(Proxy(L"StartProxy", kStart).output, "success true\n");
  EXPECT_EQ(Proxy(L"StopProxy", LR"({"port":7890})").output, "success true\n");
  const auto values = ReadProxyValues();
  EXPECT_EQ(values.enable, DWORD{0});
  EXPECT_EQ(values.server, std::wstring(L"127.0.0.1:7890"));
}

TEST_F(HostTest, StopProxyWithAnotherPortAnswersFalseAndChangesNothing) {
  ASSERT_EQ(Proxy(L"StartProxy", kStart).output, "success true\n");
  const auto before = ReadProxyValues();
  EXPECT_EQ(Proxy(L"StopProxy", LR"({"port":789})").output, "success false\n");
  EXPECT_EQ(Proxy(L"StopProxy", LR"({"port":8080})").output, "success false\n");
  EXPECT_EQ(ReadProxyValues(), before);
}

TEST_F(HostTest, StopProxyWithoutArgumentsSwitchesToDirect) {
  ASSERT_EQ(Proxy(L"StartProxy", LR"({"port":1234,"bypassDomain":[]})").output, "success true\n");
  EXPECT_EQ(Proxy(L"StopProxy").output, "success true\n");
  EXPECT_EQ(ReadProxyValues().enable, DWORD{0});
}

// Wine 8's WinINet reads back only the flags (direct or proxy) and the server:
// it keeps no bypass list and no auto-config URL, so those come back empty
// here (the fake tests cover them as Windows answers).
TEST_F(HostTest, QueryProxyShowsWhatStartProxySetAndWhetherItIsOurs) {
  ASSERT_EQ(Proxy(L"StartProxy", kStart).output, "success true\n");
  EXPECT_EQ(Proxy(L"QueryProxy", LR"({"port":7890})").output,
            "success {\"autoDetect\":false,\"bypass\":[],\"enabled\":true,\"own\":true,"
            "\"pacUrl\":null,\"saved\":true,\"server\":\"127.0.0.1:7890\"}\n");
  EXPECT_NE(Proxy(L"QueryProxy", LR"({"port":7891})").output.find("\"own\":false"),
            std::string::npos);
  EXPECT_NE(Proxy(L"QueryProxy").output.find("\"own\":null"), std::string::npos);

  ASSERT_EQ(Proxy(L"StopProxy", LR"({"port":7890})").output, "success true\n");
  EXPECT_EQ(Proxy(L"QueryProxy", LR"({"port":7890})").output,
            "success {\"autoDetect\":false,\"bypass\":[],\"enabled\":false,\"own\":false,"
            "\"pacUrl\":null,\"saved\":true,\"server\":\"127.0.0.1:7890\"}\n");
  EXPECT_EQ(Proxy(L"QueryProxy", LR"({"port":"7890"})").output, "success null\n");
}

TEST_F(HostTest, StartPacReplacesTheProxyAndOnlyItsOwnUrlSwitchesItOff) {
  const std::wstring url = LR"({"url":"http://127.0.0.1:7890/proxy.pac"})";
  ASSERT_EQ(Proxy(L"StartProxy", kStart).output, "success true\n");
  ASSERT_EQ(Proxy(L"StartPac", url).output, "success true\n");
  const std::string query = Proxy(L"QueryProxy").output;
  EXPECT_NE(query.find("\"enabled\":false"), std::string::npos) << query;
  // Windows answers the URL here; Wine 8 answers null (it stores no auto-config URL).
  const bool url_stored =
      query.find("\"pacUrl\":\"http://127.0.0.1:7890/proxy.pac\"") != std::string::npos;
  EXPECT_TRUE(url_stored || query.find("\"pacUrl\":null") != std::string::npos) << query;

  // A PAC set by StartPac is not a proxy server of ours for StopProxy.
  EXPECT_EQ(Proxy(L"StopProxy", LR"({"port":7890})").output, "success false\n");

  const auto before = ReadProxyValues();
  EXPECT_EQ(Proxy(L"StopPac", LR"({"url":"http://127.0.0.1:7891/proxy.pac"})").output,
            "success false\n");
  EXPECT_EQ(Proxy(L"QueryProxy").output, query);
  EXPECT_EQ(ReadProxyValues(), before);

  EXPECT_EQ(Proxy(L"StopPac", url).output, url_stored ? "success true\n" : "success false\n");
  EXPECT_EQ(ReadProxyValues().enable, DWORD{0});
  EXPECT_EQ(Proxy(L"StartPac", LR"({"url":"file:///C:/p.pac"})").output, "success false\n");
}

// Reads from a pipe until the text has come, the pipe closed or a minute
// passed (bounded: programs the host starts may inherit the pipe). Returns
// what was read.
std::string ReadUntil(HANDLE pipe, const std::string& text) {
  std::string seen;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (seen.find(text) == std::string::npos && GetTickCount64() < deadline) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      Sleep(20);
      continue;
    }
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof(buffer) < available ? sizeof(buffer) : available, &got,
                  nullptr)) {
      break;
    }
    seen.append(buffer, got);
  }
  return seen;
}

// "wayglass_host.exe wayglass_plugin.dll watch SECONDS" running beside the
// test, with its output and error streams to read.
struct WatchingHost {
  Handle process, thread, out_read, err_read;
  bool started = false;
};

void StartWatchingHost(WatchingHost& host, int seconds) {
  const std::wstring directory = ProgramDirectory();
  std::wstring command = Quote(directory + L"wayglass_host.exe") + L" wayglass_plugin.dll watch " +
                         std::to_wstring(seconds);
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  Handle out_write, err_write;
  if (!CreatePipe(&host.out_read.value, &out_write.value, &inherit, 0) ||
      !CreatePipe(&host.err_read.value, &err_write.value, &inherit, 0)) {
    return;
  }
  SetHandleInformation(host.out_read.value, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(host.err_read.value, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write.value;
  startup.hStdError = err_write.value;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                      &startup, &process)) {
    return;
  }
  host.process.value = process.hProcess;
  host.thread.value = process.hThread;
  // Standard error is in text mode: the line may end in "\r\n".
  host.started = ReadUntil(host.err_read.value, "watching").substr(0, 8) == "watching";
}

TEST_F(HostTest, WatchPrintsEachChangeAsOneJsonLine) {
  ASSERT_EQ(Proxy(L"StopProxy").output, "success true\n");
  WatchingHost host;
  StartWatchingHost(host, 8);
  ASSERT_TRUE(host.started);
  const auto& process = host.process.value;
  const auto& out_read = host.out_read;
  EXPECT_EQ(Proxy(L"StartProxy", kStart).output, "success true\n");
  const std::string output = ReadUntil(out_read.value, "}\n");
  EXPECT_EQ(output,
            "{\"autoDetect\":false,\"bypass\":[],\"enabled\":true,\"own\":null,\"pacUrl\":null,"
            "\"server\":\"127.0.0.1:7890\"}\n");
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadUntil(out_read.value, "\n"), "");  // nothing more after the one change
}

// The user's corporate proxy (set here through WinINet), StartProxy by one
// host process, the app killed while the plug-in watches, StopProxy with
// restore by a new host process: the user's values are back.
TEST_F(HostTest, StopProxyWithRestoreInANewProcessPutsTheUsersProxyBack) {
  std::wstring server = L"proxy.corp.example:3128";
  std::wstring bypass = L"<local>;*.corp.example";
  INTERNET_PER_CONN_OPTIONW options[3];
  proxy::FillProxyOptions(options, PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, &server[0], &bypass[0]);
  INTERNET_PER_CONN_OPTION_LISTW list = proxy::MakeOptionList(options, 3);
  ASSERT_TRUE(
      InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)));
  const auto before = ReadProxyValues();
  ASSERT_EQ(before.server, server);

  ASSERT_EQ(Proxy(L"StartProxy", kStart).output, "success true\n");
  EXPECT_EQ(ReadProxyValues().server, std::wstring(L"127.0.0.1:7890"));
  WatchingHost app;
  StartWatchingHost(app, 60);
  ASSERT_TRUE(app.started);
  ASSERT_TRUE(TerminateProcess(app.process.value, 9));
  ASSERT_EQ(WaitForSingleObject(app.process.value, 60000), WAIT_OBJECT_0);

  EXPECT_NE(Proxy(L"QueryProxy").output.find("\"saved\":true"), std::string::npos);
  EXPECT_EQ(Proxy(L"StopProxy", LR"({"port":7891,"restore":true})").output, "success false\n");
  EXPECT_EQ(Proxy(L"StopProxy", LR"({"port":7890,"restore":true})").output, "success true\n");
  EXPECT_EQ(ReadProxyValues(), before);
  EXPECT_NE(Proxy(L"QueryProxy").output.find("\"saved\":false"), std::string::npos);
  EXPECT_EQ(Proxy(L"StopProxy", LR"({"restore":true})").output, "success false\n");
}

TEST_F(HostTest, ReportsEveryOutcomeAsOneLineOrAnExitStatus) {
  const auto before = ReadProxyValues();
  struct Case {
    std::vector<std::wstring> arguments;
    DWORD exit_code;
    std::string output;
  };
  const Case cases[] = {
      {{L"wayglass_plugin.dll", L"SetProxy"}, 0, "not implemented\n"},
      // 2^32 is a 64-bit integer on the channel, so the port is malformed.
      {{L"wayglass_plugin.dll", L"StopProxy", LR"({"port":4294967296})"}, 0, "success false\n"},
      {{L"wayglass_plugin.dll", L"StartProxy", L"{\"port\":"}, 2, ""},
      {{L"wayglass_plugin.dll"}, 2, ""},
      {{L"wayglass_plugin.dll", L"watch"}, 2, ""},
      {{L"wayglass_plugin.dll", L"watch", L"0"}, 2, ""},
      {{L"wayglass_plugin.dll", L"watch", L"x"}, 2, ""},
      {{L"missing_plugin.dll", L"StopProxy"}, 3, ""},
      {{L"flutter_windows.dll", L"StopProxy"}, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const HostRun run = RunHost(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output, c.output);
  }
  EXPECT_EQ(ReadProxyValues(), before);
}

}  // namespace
