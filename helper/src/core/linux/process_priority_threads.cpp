// Test program for priority control: runs three threads (main and two more), writes
// one byte to standard output once all are running, and exits when its standard input
// closes, so that it never outlives a test that died.
#include <unistd.h>

#include <latch>
#include <thread>

int main() {
    std::latch running(2);
    for (int i = 0; i < 2; ++i) {
        std::thread([&running] {
            running.count_down();
            for (;;) ::pause();
        }).detach();
    }
    running.wait();
    if (::write(STDOUT_FILENO, "r", 1) != 1) return 1;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
