#pragma once
// The two systemd units of helper on Linux, their names and where install puts them and
// the key: the one home of their text (install writes it, the build's unit generator too).
#include <string>
#include <string_view>

namespace orvik {

inline constexpr std::string_view SOCKET_UNIT_NAME = "orvik-helper.socket";
inline constexpr std::string_view SERVICE_UNIT_NAME = "orvik-helper.service";
inline constexpr std::string_view UNIT_DIRECTORY = "/etc/systemd/system";
// Where systemd finds the units of a package (or of a system install below a prefix).
inline constexpr std::string_view PACKAGE_UNIT_DIRECTORIES[] = {"/usr/local/lib/systemd/system",
                                                                "/usr/lib/systemd/system", "/lib/systemd/system"};
inline constexpr std::string_view KEY_DIRECTORY = "/etc/orvik";
inline constexpr std::string_view KEY_FILE_NAME = "helper.key";
// The credential's name: the service reads $CREDENTIALS_DIRECTORY/helper.key.
inline constexpr std::string_view KEY_CREDENTIAL_NAME = "helper.key";

// The socket unit: systemd holds 127.0.0.1:45678 from boot and hands it to the service.
std::string socket_unit_text();

// The service unit, running `executable --service`. `with_key`: it loads the stored key
// as a credential; systemd refuses to start a unit whose credential file is missing, so
// a keyless install leaves the line out.
std::string service_unit_text(std::string_view executable, bool with_key);

// `word` as one word of an ExecStart= line: quoted, with systemd's specifier and
// variable characters (% and $) doubled so they stay literal.
std::string exec_word(std::string_view word);

}  // namespace orvik
