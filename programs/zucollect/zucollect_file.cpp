/*
 * Hands the whole write to zu_replace::replaceFileWhole and turns a status other than replaced
 * into an error text that starts with the path.
 */
#include "zucollect_file.h"

#include <cstring>

#include "zu_replace_file.h"

namespace {

constexpr const char* kNotRegularFile = "not a regular file";

}  // namespace

bool zcWriteFileWhole(const std::string& path, const std::string& bytes, mode_t newFileMode,
                      std::string& error) {
    const zu_replace::ReplaceResult result = zu_replace::replaceFileWhole(path, bytes, newFileMode);
    if (result.status == zu_replace::ReplaceStatus::replaced) {
        return true;
    }
    // Apart from notRegularFile, which has its own wording, result.error is read as an errno
    // value.
    error = path + ": " +
            (result.status == zu_replace::ReplaceStatus::notRegularFile ? kNotRegularFile
                                                                        : std::strerror(result.error));
    return false;
}
