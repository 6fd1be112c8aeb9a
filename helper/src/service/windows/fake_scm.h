#pragma once
// A recording fake of the SCM calls and of the wait clock, for the sequence tests.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "service/windows/scm_api.h"

namespace orvik::testing {

// A state that makes the status query fail.
inline constexpr DWORD kQueryFails = 0xFFFFFFFF;

class FakeScm final : public ScmApi {
public:
    std::vector<std::string> calls;
    std::vector<ServiceConfig> created;
    std::vector<ServiceConfig> changed;     // what ChangeServiceConfigW was given
    std::map<std::string, DWORD> failures;  // call name -> error to return
    std::vector<FailureActions> failure_actions;
    int database_locked = 0;    // StartServiceW calls that first find the database locked
    std::vector<DWORD> states;  // successive states the queries see; the last one repeats
    int marked_for_delete = 0;  // CreateServiceW calls that first find the old one lingering
    int open_handles = 0;

    std::expected<SC_HANDLE, DWORD> open_manager(DWORD access) override {
        return handle("OpenSCManagerW " + hex(access));
    }
    std::expected<SC_HANDLE, DWORD> open_service(SC_HANDLE, const wchar_t* name, DWORD access) override {
        return handle("OpenServiceW " + narrow(name) + " " + hex(access));
    }
    std::expected<SC_HANDLE, DWORD> create_service(SC_HANDLE, const ServiceConfig& config) override {
        if (marked_for_delete > 0) {
            --marked_for_delete;
            calls.push_back("CreateServiceW " + hex(config.access));
            return std::unexpected(static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
        }
        created.push_back(config);
        return handle("CreateServiceW " + hex(config.access));
    }
    std::expected<void, DWORD> change_config(SC_HANDLE, const ServiceConfig& config) override {
        auto r = result("ChangeServiceConfigW");
        if (r) changed.push_back(config);
        return r;
    }
    std::expected<void, DWORD> start_service(SC_HANDLE) override {
        if (database_locked > 0) {
            --database_locked;
            calls.push_back("StartServiceW");
            return std::unexpected(static_cast<DWORD>(ERROR_SERVICE_DATABASE_LOCKED));
        }
        return result("StartServiceW");
    }
    std::expected<void, DWORD> set_failure_actions(SC_HANDLE, const FailureActions& actions) override {
        failure_actions.push_back(actions);
        return result("ChangeServiceConfig2W FAILURE_ACTIONS");
    }
    std::expected<void, DWORD> set_failure_actions_flag(SC_HANDLE, bool on) override {
        return result(std::string("ChangeServiceConfig2W FAILURE_ACTIONS_FLAG ") + (on ? "1" : "0"));
    }
    std::expected<void, DWORD> control_service(SC_HANDLE, DWORD control) override {
        return result("ControlService " + std::to_string(control));
    }
    std::expected<SERVICE_STATUS_PROCESS, DWORD> query_status(SC_HANDLE) override {
        calls.push_back("QueryServiceStatusEx");
        if (auto f = failures.find("QueryServiceStatusEx"); f != failures.end()) return std::unexpected(f->second);
        SERVICE_STATUS_PROCESS s{};
        s.dwCurrentState = states.empty() ? SERVICE_STOPPED : states.front();
        if (states.size() > 1) states.erase(states.begin());
        if (s.dwCurrentState == kQueryFails) return std::unexpected(static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return s;
    }
    std::expected<void, DWORD> delete_service(SC_HANDLE) override { return result("DeleteService"); }
    void close(SC_HANDLE) override {
        calls.push_back("CloseServiceHandle");
        --open_handles;
    }

private:
    std::uintptr_t next_ = 0x100;

    static std::string hex(DWORD v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(v));
        return buf;
    }
    static std::string narrow(const wchar_t* w) {
        std::string s;
        for (; *w; ++w) s.push_back(static_cast<char>(*w));
        return s;
    }
    DWORD failure_for(const std::string& call) {
        for (const auto& [prefix, code] : failures) {
            if (call.rfind(prefix, 0) == 0) return code;
        }
        return 0;
    }
    std::expected<SC_HANDLE, DWORD> handle(const std::string& call) {
        calls.push_back(call);
        if (DWORD e = failure_for(call)) return std::unexpected(e);
        ++open_handles;
        return reinterpret_cast<SC_HANDLE>(next_++);
    }
    std::expected<void, DWORD> result(const std::string& call) {
        calls.push_back(call);
        if (DWORD e = failure_for(call)) return std::unexpected(e);
        return {};
    }
};

// Time moves only when the code under test sleeps (or a test says so).
class FakeClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point t{};
    std::vector<std::chrono::milliseconds> sleeps;

    std::chrono::steady_clock::time_point now() override { return t; }
    void sleep_for(std::chrono::milliseconds d) override {
        sleeps.push_back(d);
        t += d;
    }
};

}  // namespace orvik::testing
