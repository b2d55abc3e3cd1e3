// Replacing files so that a kill at any moment leaves either the old files or the
// new ones, never one new file beside another's old partner.
//
// The new files are written and synced in a work folder beside the ones they
// replace. A READY mark, created and synced in the work folder, commits the set:
// from then on every file in the work folder belongs in place of its namesake, and
// whoever finds the mark first ends the renames (FinishReplacement) before reading
// or writing any of the files. Until the mark exists the old files are whole and
// the work folder is only a leftover. Finishers take turns under a lock on the mark,
// which the last one removes once every rename has reached the disk.
#pragma once

#include <string>

namespace platform {

// Makes the contents of a file, or the names in a folder, durable. Raises
// Exception naming the path.
void SyncPath(const std::string& path);

// Copies from into a new file to (which must not exist) and syncs it. Raises
// Exception naming the file that fails.
void CopyFile(const std::string& from, const std::string& to);

// Commits every file of work (written and synced) to replace its namesake in
// target, and ends the renames, last_name last. Raises Exception when a step fails;
// once the mark is written the replacement stays committed, and the next
// FinishReplacement ends it. lock_timeout: the milliseconds waited for another
// process ending the same renames, then Exception.
void CommitReplacement(const std::string& work, const std::string& target,
                       const std::string& last_name, int lock_timeout);

// Ends a replacement committed in work, if one is: the files still in work are
// renamed over their namesakes in target (last_name last), the folder is synced and
// work is removed. Waits while another process ends it. True when this call ended
// renames, false when nothing was committed (work, when present, is left as it is).
// Raises Exception when a rename cannot be made, or when another process still
// ends them after lock_timeout milliseconds.
bool FinishReplacement(const std::string& work, const std::string& target,
                       const std::string& last_name, int lock_timeout);

// Renames from over to (one step: a reader finds the old file or the new one) and
// syncs the folder of to. Raises Exception naming to.
void ReplaceFile(const std::string& from, const std::string& to);

}  // namespace platform
