// Writes the two units into a folder, for the build's tests and `cmake --install`.
// Usage: helper_unit_files DIR EXECUTABLE [--with-key]
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "service/linux/systemd_units.h"

namespace {

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "--with-key")) {
        std::fputs("usage: helper_unit_files DIR EXECUTABLE [--with-key]\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok =
        write_text(dir + "/" + std::string(orvik::SOCKET_UNIT_NAME), orvik::socket_unit_text()) &&
        write_text(dir + "/" + std::string(orvik::SERVICE_UNIT_NAME), orvik::service_unit_text(argv[2], argc == 4));
    if (!ok) std::fprintf(stderr, "helper_unit_files: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
