// Replacing a file whole, for files written as root with paths from elsewhere (the
// module's report file, zucollect's metrics file). What stands at the path is inspected
// first: only a regular file, or nothing, is replaced. The new bytes go into a temporary
// file beside it, the writer's own, which reaches the disk and is renamed over the path;
// then the directory reaches the disk too: readers and concurrent writers see the old file
// or a new one, whole, never a mixture, and once the call has succeeded a crash leaves the
// new one. Nothing here reports or records; callers turn the outcome into their own
// messages.
//
// The directory of the path is opened once, when the target is inspected, and every later
// step (creating, linking, renaming, removing, syncing) goes from that descriptor: a link
// above the target that is swapped meanwhile cannot send a step to another directory. The
// temporary file has no name while it is written (O_TMPFILE), so a process killed then
// leaves nothing; it is linked in as ".zucollector-" and twelve random characters only
// for the rename. Where the file system has no O_TMPFILE, it is created under that name
// at once (exclusively, never through a link). Each temporary is locked (flock) while its
// writer lives; a writer removes the temporaries in its directory that nobody holds, left
// by a writer killed between naming and renaming. Every program that links this code
// keeps to the same names and locks, so writers of different programs in one directory
// leave each other's temporaries alone while they live.
//
// Threads: any thread may call these functions; calls for one path may run at once.
#pragma once

#include <sys/types.h>

#include <string>

namespace zu_replace {

enum class ReplaceStatus {
    replaced,        // the bytes stand at the path
    notRegularFile,  // the last component names something else than a regular file:
                     // a symbolic link (dangling or not), a FIFO, a device, a socket, a
                     // directory (also by a trailing '/', "." or ".."); nothing was touched
    notOpened,       // the path cannot be replaced: its directory does not open (it must
                     // be readable, to be synced), the file may not be written, no file
                     // can be created beside it, the name holds a NUL; nothing was changed
    notWritten,      // a step after the temporary was created failed (rights, write, sync,
                     // close, rename); the temporary is removed, the path keeps its old
                     // bytes, or stays absent. Also when only the directory's sync after
                     // the rename failed: the new bytes then stand at the path, but a crash
                     // may still take them back
};

struct ReplaceResult {
    ReplaceStatus status = ReplaceStatus::replaced;
    int error = 0;  // the errno of the failing step, for notOpened and notWritten
};

// Replaces the file at `name` by `bytes`. The replacement belongs to the process. In place
// of a file that was its own and that neither its group nor others could write, it keeps
// the file's access rights (without set-user-id, set-group-id and sticky bits: the files
// written are data) and its group (or, where the process may not give it that group, none
// of the group's rights); in place of any other file (another user's, or one that others
// could write: someone else could read or rewrite what is written), and where nothing
// stood, it gets `newFileMode` whatever the umask. Directories above the last component
// may be links: they are followed once, when the target is inspected.
ReplaceResult replaceFileWhole(const std::string& name, const std::string& bytes, mode_t newFileMode);

}  // namespace zu_replace
