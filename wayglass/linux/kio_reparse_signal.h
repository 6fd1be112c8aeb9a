#ifndef WAYGLASS_LINUX_KIO_REPARSE_SIGNAL_H_
#define WAYGLASS_LINUX_KIO_REPARSE_SIGNAL_H_

namespace proxy {

// Tells KIO on the session bus to read kioslaverc again
// (/KIO/Scheduler org.kde.KIO.Scheduler.reparseSlaveConfiguration("")).
// Without a session bus nothing is sent: the file is what matters.
void SendKioReparseSignal();

}  // namespace proxy

#endif
