#pragma once
// Runs a real client (curl, nghttp, a Python probe) for the native HTTP tests and
// returns what it wrote to standard output; its standard error is dropped.
#include <cstdio>
#include <string>

namespace orvik::testing {

inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace orvik::testing
