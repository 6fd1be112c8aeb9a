/*
 * Tries a set of privileged or restricted actions and turns each outcome into one line of text.
 * Each probe returns 0 or an errno value, which line() renders; the two mount checks build their
 * own text because they have a third outcome. A probe releases what it acquired before it returns,
 * and the probes share no state. Errors are captured before cleanup, because a later call such as
 * close may overwrite errno.
 */
#include "sandbox_probe.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sample_core {
namespace {

// Error 0 gives "probe tun=ok", and EACCES gives "probe tun=Permission denied".
std::string line(const char* name, int error) {
    return std::string("probe ") + name + "=" + (error == 0 ? "ok" : std::strerror(error)) + "\n";
}

// Pass the result of the system call directly: the argument is evaluated first, so errno is still
// the one that call set.
int error_of(bool ok) { return ok ? 0 : errno; }

// A TUN interface, as a proxy engine makes one to take the traffic.
int make_tun() {
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // The kernel replaces %d with a free number, giving for example "orvikprobe0". Copying at most
    // IFNAMSIZ - 1 bytes into the zeroed struct keeps the name terminated.
    std::strncpy(request.ifr_name, "orvikprobe%d", IFNAMSIZ - 1);
    const int error = error_of(ioctl(fd, TUNSETIFF, &request) == 0);
    // The interface was not made persistent, so closing its descriptor also removes it.
    close(fd);
    return error;
}

// A route to a private network through the loopback device.
int add_route() {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    dst->sin_family = mask->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(0x0A630000);  // 10.99.0.0
    mask->sin_addr.s_addr = htonl(0xFFFF0000);
    route.rt_flags = RTF_UP;
    char device[] = "lo";
    route.rt_dev = device;
    const int error = error_of(ioctl(sock, SIOCADDRT, &route) == 0);
    // The route is deleted only if this call added it, so a refused add leaves existing routes
    // alone.
    if (error == 0) ioctl(sock, SIOCDELRT, &route);
    close(sock);
    return error;
}

// A sysctl write of the network namespace, as a proxy turns forwarding on.
int write_sysctl() {
    const int fd = open("/proc/sys/net/ipv4/ip_forward", O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    char value[4] = {};
    const ssize_t n = pread(fd, value, sizeof value - 1, 0);
    // Writes back the bytes just read, for example "1\n" with n = 2, so write access is tested
    // without changing the setting.
    const int error = error_of(n > 0 && pwrite(fd, value, static_cast<size_t>(n), 0) == n);
    close(fd);
    return error;
}

int write_home(const std::string& home) {
    const std::string path = home + "/orvik-probe";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    unlink(path.c_str());
    return 0;
}

// Read-only or not, seen from the mount's flags: nothing is written there.
std::string mount_line(const char* name, const char* path) {
    struct statvfs fs {};
    if (statvfs(path, &fs) != 0) return line(name, errno);
    return std::string("probe ") + name + "=" + ((fs.f_flag & ST_RDONLY) != 0 ? "read-only" : "writable") + "\n";
}

int bind_low_port() {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is bound but never listens, so it accepts no connections. A port already in use
    // is reported as an error too.
    const int error = error_of(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    close(sock);
    return error;
}

int raw_socket() {
    const int sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock < 0) return errno;
    close(sock);
    return 0;
}

}  // namespace

std::string probe_sandbox(const std::string& home) {
    // C++ does not fix the order in which the operands of + are evaluated, so the lines have a
    // fixed order but the probes need not run in it. An empty home is answered with ENOENT, since
    // write_home would otherwise use "/orvik-probe" in the root folder.
    return line("tun", make_tun()) + line("route", add_route()) + line("sysctl", write_sysctl()) +
           line("home", home.empty() ? ENOENT : write_home(home)) + mount_line("etc", "/etc") +
           mount_line("usr", "/usr") + line("bind-port-80", bind_low_port()) + line("raw-socket", raw_socket());
}

}  // namespace sample_core
