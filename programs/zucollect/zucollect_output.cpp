#include "zucollect_output.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "zucollect_run.h"

namespace {

constexpr const char* kWriteError = "zucollect: write error";

}  // namespace

int zcFinishOutput(std::FILE* stream, const std::string& bytes, int status, std::ostream& err) {
    // The first failure's errno is the reason: a later step may fail with another one, or
    // succeed once the stream holds nothing more to write.
    bool failed = false;
    int reason = 0;
    const auto note = [&](bool stepFailed) {
        if (stepFailed && !failed) {
            failed = true;
            reason = errno;
        }
        errno = 0;
    };
    errno = 0;
    note(!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size());
    note(std::fflush(stream) != 0);
    note(std::ferror(stream) != 0);
    note(std::fclose(stream) != 0);
    if (!failed) {
        return status;
    }
    err << kWriteError;
    if (reason != 0) {
        err << ": " << std::strerror(reason);
    }
    err << '\n';
    return ZC_EXIT_FAILURE;
}
