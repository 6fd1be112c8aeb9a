#include "core/linux/stderr_forwarder.h"

#include <cerrno>

#include "core/line_forwarder.h"
#include "core/output_log.h"

namespace orvik {
namespace {

class PipeReader : public ByteReader {
public:
    explicit PipeReader(int pipe) : pipe_(pipe) {}

    ReadResult read(std::span<char> buffer) override {
        const ssize_t got = ::read(pipe_, buffer.data(), buffer.size());
        if (got > 0) return {ReadResult::Status::data, static_cast<std::size_t>(got)};
        if (got == 0) return {ReadResult::Status::end};
        if (errno == EINTR) return {ReadResult::Status::interrupted};
        return {ReadResult::Status::failed};
    }

private:
    int pipe_;
};

}  // namespace

void forward_core_stderr(UniqueFd read_end) {
    PipeReader reader(read_end.get());
    forward_lines(reader, LOG_BUFFER);
}

}  // namespace orvik
