#include "service/linux/systemd_units.h"

#include "service/hub/control_address.h"

namespace orvik {
namespace {

std::string control_address() {
    return std::string(CONTROL_SERVER_ADDRESS) + ":" + std::to_string(CONTROL_SERVER_PORT);
}

// What the core needs survives: the TUN device, routes and sysctl writes (no
// PrivateDevices, ProtectKernelTunables), its own cgroup (Delegate, so no
// ProtectControlGroups), a home directory anywhere (no ProtectHome), other processes
// visible for priority changes (no ProtectProc).
constexpr std::string_view kHardening =
    "NoNewPrivileges=yes\n"
    "ProtectSystem=full\n"
    "PrivateTmp=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectHostname=yes\n"
    "ProtectClock=yes\n"
    "DeviceAllow=/dev/net/tun rw\n"
    "RestrictNamespaces=yes\n"
    "LockPersonality=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_NET_BIND_SERVICE CAP_SYS_NICE CAP_KILL\n"
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
    "UMask=0077\n";

// The service and the core together (the core's cgroup lies below the service's):
// copies of a start are at most kMaxCoreBytes (256 MiB) and one at a time, beside the
// running core's own (the same bound), which leaves 1 GiB for the core's and the
// service's working memory before the kernel reclaims, and half as much again before
// it ends the unit.
constexpr std::string_view kMemoryBounds =
    "MemoryHigh=1536M\n"
    "MemoryMax=2G\n";

}  // namespace

std::string exec_word(std::string_view word) {
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        if (c == '%' || c == '$') quoted.push_back(c);
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// Backlog= as deep as the service's own listener (SOMAXCONN, 4096 in glibc): the kernel
// caps both at net.core.somaxconn, 4096 by default since Linux 5.4. Written out, since
// systemd's default follows its version (libc's SOMAXCONN before 254, the largest value since).
std::string socket_unit_text() {
    return "[Unit]\n"
           "Description=Orvik helper control socket\n"
           "\n"
           "[Socket]\n"
           "ListenStream=" +
           control_address() +
           "\n"
           "NoDelay=true\n"
           "Backlog=4096\n"
           "\n"
           "[Install]\n"
           "WantedBy=sockets.target\n";
}

std::string service_unit_text(std::string_view executable, bool with_key) {
    std::string text =
        "[Unit]\n"
        "Description=Orvik helper: starts and stops the pinned core on signed requests\n"
        "Requires=" +
        std::string(SOCKET_UNIT_NAME) + "\nAfter=" + std::string(SOCKET_UNIT_NAME) +
        "\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "ExecStart=" +
        exec_word(executable) +
        " --service\n"
        "Restart=on-failure\n"
        "KillMode=control-group\n"
        "Delegate=yes\n" +
        std::string(kMemoryBounds);
    if (with_key) {
        text += "LoadCredential=" + std::string(KEY_CREDENTIAL_NAME) + ":" + std::string(KEY_DIRECTORY) + "/" +
                std::string(KEY_FILE_NAME) + "\n";
        // Without the file (a package installed before its key is given) a line end stands
        // in, which reads as no key: the service then serves keyless, refusing every signed
        // request, rather than failing at each socket connection until the socket hits its
        // start limit. (systemd takes no empty value here; it unescapes the \n.)
        text += "SetCredential=" + std::string(KEY_CREDENTIAL_NAME) + ":\\n\n";
    }
    text += kHardening;
    return text;
}

}  // namespace orvik
