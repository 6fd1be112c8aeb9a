#include "core/windows/stderr_forwarder.h"

#include "core/line_forwarder.h"
#include "core/output_log.h"

namespace orvik {
namespace {

class PipeReader : public ByteReader {
public:
    explicit PipeReader(HANDLE pipe) : pipe_(pipe) {}

    ReadResult read(std::span<char> buffer) override {
        DWORD got = 0;
        if (ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            // A zero-length write by the core completes a read of nothing; only a
            // closed write end is the end of the stream.
            if (got == 0) return {ReadResult::Status::interrupted};
            return {ReadResult::Status::data, got};
        }
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {ReadResult::Status::end};
        return {ReadResult::Status::failed};
    }

private:
    HANDLE pipe_;
};

}  // namespace

void forward_core_stderr(OwnedHandle read_end) {
    PipeReader reader(read_end.get());
    forward_lines(reader, LOG_BUFFER);
}

}  // namespace orvik
